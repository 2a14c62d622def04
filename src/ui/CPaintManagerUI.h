#pragma once

#include <QFont>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/UiDefs.h"

class QTimer;
class QWidget;

namespace ui {

class CControlUI;
class COptionUI;
class CWindowWnd;

// The state a described window keeps about its controls: the root control,
// lookups by name and by point, the default font, the caption rectangle,
// size box and round corner of a borderless window, control timers, the
// notifiers and the message filters.
class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // The folder that relative skin names are read from (shared by all
    // windows; the program sets it before it builds a window).
    static void SetResourcePath(std::string_view path);
    static const std::string& GetResourcePath();
    // The folder that holds "skins", with a trailing "/".
    static std::string GetInstancePath();

    // Attaches to the window whose controls this manager keeps.
    void Init(CWindowWnd* window);
    CWindowWnd* GetWindow() const { return m_window; }
    QWidget* GetPaintWindow() const;

    // Makes root the window's control tree (the window shows it, filling
    // its client area).
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_root; }

    // The first control with that name (in tree order), or null.
    CControlUI* FindControl(std::string_view name) const;
    // The innermost visible control at a point of the client area, or null.
    CControlUI* FindControl(QPoint point) const;
    // The first control with that name within parent's subtree.
    CControlUI* FindSubControlByName(CControlUI* parent, std::string_view name) const;
    std::vector<COptionUI*> GetOptionGroup(std::string_view group) const;

    // The font of the window's texts: the desktop's family at the given
    // pixel size (the face name is kept for the record only: the families
    // the windows name are those of another desktop).
    void SetDefaultFont(std::string_view face, int size, bool bold, bool underline, bool italic);
    QFont GetDefaultFont() const { return m_font; }

    QRect GetCaptionRect() const { return m_caption; }
    void SetCaptionRect(const QRect& rc) { m_caption = rc; }
    QMargins GetSizeBox() const { return m_sizeBox; }
    void SetSizeBox(const QMargins& box) { m_sizeBox = box; }
    QSize GetRoundCorner() const { return m_roundCorner; }
    void SetRoundCorner(QSize corner) { m_roundCorner = corner; }
    QSize GetInitSize() const { return m_initSize; }
    void SetInitSize(QSize size) { m_initSize = size; }
    QSize GetMinInfo() const { return m_minInfo; }
    void SetMinInfo(QSize size) { m_minInfo = size; }

    // Control timers: every elapse milliseconds the control's DoEvent gets
    // UIEVENT_TIMER with the id in wParam.
    bool SetTimer(CControlUI* control, UINT id, UINT elapse);
    bool KillTimer(CControlUI* control, UINT id);
    void KillTimer(CControlUI* control);

    void AddNotifier(INotifyUI* notifier);
    void RemoveNotifier(INotifyUI* notifier);
    void SendNotify(CControlUI* sender, std::string_view type, WPARAM wParam = 0, LPARAM lParam = 0,
                    QPoint ptMouse = {});
    // Delivers later, from the event loop ("windowinit").
    void PostNotify(CControlUI* sender, std::string_view type);

    void AddPreMessageFilter(IMessageFilterUI* filter);
    void RemovePreMessageFilter(IMessageFilterUI* filter);
    // Runs the filters; true when one handled the message.
    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // What a plain window passes its messages to before its own handling.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Called by a control that goes away.
    void ForgetControl(CControlUI* control);

private:
    CWindowWnd* m_window = nullptr;
    CControlUI* m_root = nullptr;
    QFont m_font;
    QRect m_caption;
    QMargins m_sizeBox;
    QSize m_roundCorner;
    QSize m_initSize;
    QSize m_minInfo;
    std::map<std::pair<CControlUI*, UINT>, QTimer*> m_timers;
    std::vector<INotifyUI*> m_notifiers;
    std::vector<IMessageFilterUI*> m_filters;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace ui
