/*
 * Shows the history versions of one file in a list laid out by "DlgHistoryVer.xml" and restores
 * the one the user picks. InitWindow finds the controls by name and fills one row per version. A
 * click on the restore button hands the restore and a fresh read of the versions to a background
 * job, together with the m_alive token. The job's answer comes back through ShowRestored, which
 * either keeps the rows or rebuilds them from the new versions. When delete-on-close is set, the
 * object frees itself once the window has closed.
 */
#include "CUIDlgHistoryVer.h"

#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "store/HelperText.h"
#include "sync/CSyncClient.h"
#include "ui/BackgroundJobs.h"
#include "ui/CControlUI.h"
#include "ui/CListTextElementUI.h"
#include "ui/CListUI.h"

CUIDlgHistoryVer::CUIDlgHistoryVer(CSyncClient* client)
    : ui::CXMLWnd("DlgHistoryVer.xml", "CUIDlgHistoryVer"), m_client(client) {}

void CUIDlgHistoryVer::InitWindow() {
    // A null client falls back to the shared CSyncClient instance, so every later call has a
    // client to use.
    if (m_client == nullptr) m_client = &CSyncClient::instance();
    ui::CPaintManagerUI& pm = GetPaintManager();
    m_list = dynamic_cast<ui::CListUI*>(pm.FindControl("HistoryListUI"));
    m_fileName = pm.FindControl("FileNameTextUI");
    m_recover = pm.FindControl("RecoverButtonUI");
    m_close = pm.FindControl("CloseButtonUI");
    // If any control is missing, setup stops after the trace: the list stays empty and the window
    // is not centred.
    if (m_list == nullptr || m_fileName == nullptr || m_recover == nullptr || m_close == nullptr) {
        platform::Trace("版本恢复窗口加载UI出错。");
        return;
    }
    FillList();
    CenterWindow();
}

int CUIDlgHistoryVer::FillList() {
    if (m_list == nullptr) return 2;
    // The empty-file check comes before the versions check, so a zero-size entry returns 1 even
    // when versions were handed in.
    if (m_fileEntry.size == 0) return 1;
    if (m_versions.empty()) return 2;
    m_fileName->SetText(m_fileEntry.name);
    int row = 0;
    for (const HistoryVersion& version : m_versions) {
        auto* element = new ui::CListTextElementUI;
        m_list->Add(element);
        // The tag holds the row index, which is also the version's position in m_versions.
        element->SetTag(static_cast<std::uintptr_t>(row));
        element->SetText(0, version.versionTime);
        element->SetText(1, FormatByteSize(version.size));
        // Every row shows its own version's number.
        element->SetText(2, version.number);
        ++row;
    }
    return 0;
}

void CUIDlgHistoryVer::RestoreSelected() {
    const int selected = m_list != nullptr ? m_list->GetCurSel() : -1;
    // GetCurSel gives -1 when no row is selected; that case, or a row past the end of the
    // versions, only shows the message.
    if (selected < 0 || static_cast<std::size_t>(selected) >= m_versions.size()) {
        platform::ShowMessageBox("请选择某一个历史版本进行恢复！", "企业网盘");
        return;
    }
    // The version is copied so the job does not read m_versions, which ShowRestored may replace.
    const HistoryVersion version = m_versions[static_cast<std::size_t>(selected)];
    // The restore and the new read of the versions run off the window
    // thread; the restore button waits for their answer.
    struct Outcome {
        int result = -1;
        HistoryVersionList versions;
    };
    // The button stays disabled and Restoring() reports true until the answer comes back.
    if (m_recover != nullptr) m_recover->SetEnabled(false);
    m_restoring = true;
    CSyncClient* client = m_client;
    ui::BackgroundJobs::Instance().Run<Outcome>(
        m_alive,
        [client, version, path = m_filePath] {
            Outcome outcome;
            outcome.result = client->restoreVersion(version.versionFilePath, version.number);
            // The versions are read again only after a successful restore; after a failure they
            // stay empty, and ShowRestored never looks at them.
            if (outcome.result == 0) client->getHistoryVersions(path, outcome.versions);
            return outcome;
        },
        [this](Outcome& outcome) {
            m_restoring = false;
            if (m_recover != nullptr) m_recover->SetEnabled(true);
            ShowRestored(outcome.result, std::move(outcome.versions));
        });
}

void CUIDlgHistoryVer::ShowRestored(int result, HistoryVersionList versions) {
    if (result != 0) {
        // The versions stay as shown: nothing changed on the server.
        platform::ShowMessageBox("历史版本恢复失败，请稍后再试！", "企业网盘", platform::MessageBoxHost::kIconError);
        return;
    }
    // FillList only appends rows, so the old rows must be removed first or every version would
    // appear twice.
    if (m_list != nullptr) m_list->RemoveAll();
    m_versions = std::move(versions);
    FillList();
    platform::ShowMessageBox("历史版本恢复成功！", "企业网盘", platform::MessageBoxHost::kIconInformation);
}

void CUIDlgHistoryVer::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != "click" || msg.pSender == nullptr) return;
    if (msg.pSender == m_recover) {
        RestoreSelected();
    } else if (msg.pSender == m_close) {
        Close(ui::IDOK);
    }
}

void CUIDlgHistoryVer::OnFinalMessage(platform::WindowId hWnd) {
    ui::CXMLWnd::OnFinalMessage(hWnd);
    // The delete comes last, after the base handler has finished with the window, so no member is
    // used after the object is freed.
    if (m_deleteOnClose) delete this;
}
