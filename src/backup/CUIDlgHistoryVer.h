#pragma once

#include <memory>
#include <string>

#include "net/FileNode.h"
#include "net/HistoryVersion.h"
#include "ui/CXMLWnd.h"

class CSyncClient;
namespace ui {
class CListUI;
class CControlUI;
}  // namespace ui

// The history versions of one backed-up file ("DlgHistoryVer.xml"): the
// versions the caller read, with time, size and number, and the restore of
// the selected one. The caller hands it the versions, the file's entry and
// its server path before creating it, runs it modally, and (made with new)
// the window frees itself when it closes.
class CUIDlgHistoryVer : public ui::CXMLWnd {
public:
    static constexpr const char* kTitle = "历史版本恢复";

    explicit CUIDlgHistoryVer(CSyncClient* client = nullptr);

    void SetVersions(HistoryVersionList versions) { m_versions = std::move(versions); }
    void SetFileNode(FileNode entry) { m_fileEntry = std::move(entry); }
    void SetFilePath(std::string path) { m_filePath = std::move(path); }
    // Deletes the object when the window has closed (for windows made with new).
    void SetDeleteOnClose(bool on) { m_deleteOnClose = on; }

    // Shows the name and one row per version: 0 shown, 1 an empty file
    // (nothing shown), 2 no versions.
    int FillList();
    // Restores the selected version off the window thread and shows the
    // outcome when it comes; after a restore the versions are read again.
    void RestoreSelected();
    // Whether a restore is still waiting for its answer.
    bool Restoring() const { return m_restoring; }

    const HistoryVersionList& Versions() const { return m_versions; }

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    void OnFinalMessage(platform::WindowId hWnd) override;

private:
    void ShowRestored(int result, HistoryVersionList versions);

    CSyncClient* m_client;
    HistoryVersionList m_versions;
    std::string m_filePath;
    FileNode m_fileEntry;
    bool m_deleteOnClose = false;
    ui::CListUI* m_list = nullptr;
    ui::CControlUI* m_fileName = nullptr;
    ui::CControlUI* m_recover = nullptr;
    ui::CControlUI* m_close = nullptr;
    bool m_restoring = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
