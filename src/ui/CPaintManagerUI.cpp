/*
 * Holds the per-window state of a control tree. This is the root attached to the host widget,
 * lookups by name, point and option group, the default font, QTimers keyed by control and id, and
 * the lists of notifiers and message filters. Notifiers and filters are run from copies of their
 * lists, so a handler may add or remove entries while they run. PostNotify defers delivery through
 * the host's event queue, guarded by a shared alive flag and a QPointer to the sender. Init comes
 * first, since the paint window that AttachDialog and PostNotify use comes from the window it
 * records.
 */
#include "CPaintManagerUI.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "ui/CContainerUI.h"
#include "ui/CControlUI.h"
#include "ui/COptionUI.h"
#include "ui/CWindowWnd.h"
#include "ui/SkinFolders.h"

namespace ui {

namespace {

std::string& ResourcePath() {
    // One path for the whole process, set by SetResourcePath.
    static std::string path;
    return path;
}

// A pre-order walk; when visit returns false, that control's children are skipped and the walk
// goes on with the rest of the tree.
void Walk(CControlUI* control, const std::function<bool(CControlUI*)>& visit) {
    if (!control) return;
    if (!visit(control)) return;
    if (auto* container = dynamic_cast<CContainerUI*>(control)) {
        for (int i = 0; i < container->GetCount(); ++i) Walk(container->GetItemAt(i), visit);
    }
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() : m_font(QApplication::font()) {}

CPaintManagerUI::~CPaintManagerUI() {
    *m_alive = false;
    for (auto& [key, timer] : m_timers) delete timer;
    // Detaches the root so it no longer refers to this manager.
    if (m_root) m_root->SetManager(nullptr);
}

void CPaintManagerUI::SetResourcePath(std::string_view path) {
    std::string p(path);
    // Backslashes become slashes and a trailing slash is added, so a\b becomes a/b/; an empty path
    // stays empty.
    for (char& c : p)
        if (c == '\\') c = '/';
    if (!p.empty() && p.back() != '/') p += '/';
    ResourcePath() = p;
}

const std::string& CPaintManagerUI::GetResourcePath() {
    // An empty path falls back to skinsAll under SkinRoot when it is first read.
    if (ResourcePath().empty()) SetResourcePath(SkinRoot() + "/skinsAll");
    return ResourcePath();
}

std::string CPaintManagerUI::GetInstancePath() { return InstancePath(); }

void CPaintManagerUI::Init(CWindowWnd* window) {
    m_window = window;
    // This manager's caption, size box and corners shape the window's frame.
    if (window) window->SetFrameManager(this);
}

QWidget* CPaintManagerUI::GetPaintWindow() const { return m_window ? m_window->GetWidget() : nullptr; }

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    QWidget* host = GetPaintWindow();
    if (!root || !host) return false;
    m_root = root;
    // The root becomes a child of the host and is sized to the host's current rect.
    root->setParent(host);
    root->SetManager(this);
    host->setFont(m_font);
    root->setGeometry(host->rect());
    root->show();
    return true;
}

CControlUI* CPaintManagerUI::FindControl(std::string_view name) const {
    return m_root ? m_root->FindSubControl(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(QPoint point) const {
    QWidget* host = GetPaintWindow();
    if (!host) return nullptr;
    // Walks up from the deepest child widget at the point to the first CControlUI, stopping at the
    // host.
    for (QWidget* w = host->childAt(point); w && w != host; w = w->parentWidget())
        if (auto* c = dynamic_cast<CControlUI*>(w)) return c;
    return nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, std::string_view name) const {
    return parent ? parent->FindSubControl(name) : nullptr;
}

std::vector<COptionUI*> CPaintManagerUI::GetOptionGroup(std::string_view group) const {
    std::vector<COptionUI*> options;
    // Visits the whole tree from the root, so a manager with no root returns an empty list.
    Walk(m_root, [&](CControlUI* c) {
        if (auto* o = dynamic_cast<COptionUI*>(c); o && o->GetGroup() == group) options.push_back(o);
        return true;
    });
    return options;
}

void CPaintManagerUI::SetDefaultFont(std::string_view, int size, bool bold, bool underline, bool italic) {
    QFont f = QApplication::font();
    // A size of 0 or less keeps the application font's size; the face argument is ignored.
    if (size > 0) f.setPixelSize(size);
    f.setBold(bold);
    f.setUnderline(underline);
    f.setItalic(italic);
    m_font = f;
    if (QWidget* host = GetPaintWindow()) host->setFont(f);
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse) {
    if (!control) return false;
    auto key = std::make_pair(control, id);
    auto it = m_timers.find(key);
    QTimer* timer = it != m_timers.end() ? it->second : nullptr;
    // A second call for the same control and id reuses the timer and restarts it with the new
    // interval.
    if (!timer) {
        timer = new QTimer;
        m_timers[key] = timer;
        // The control is the connection's context, so the slot is disconnected if the control is
        // destroyed first.
        QObject::connect(timer, &QTimer::timeout, control, [control, id] {
            TEventUI e;
            e.Type = UIEVENT_TIMER;
            e.pSender = control;
            e.wParam = id;
            control->DoEvent(e);
        });
    }
    timer->start(static_cast<int>(elapse));
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
    auto it = m_timers.find(std::make_pair(control, id));
    if (it == m_timers.end()) return false;
    it->second->stop();
    // Deleted from the event loop, so a timer can be killed from inside its own timeout handler.
    it->second->deleteLater();
    m_timers.erase(it);
    return true;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
    // Kills all of one control's timers; erase returns the next entry.
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->first.first == control) {
            it->second->stop();
            it->second->deleteLater();
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::ForgetControl(CControlUI* control) {
    KillTimer(control);
    // Once the root is gone, lookups by name return null.
    if (m_root == control) m_root = nullptr;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    // Null and duplicate notifiers are ignored.
    if (notifier && std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end())
        m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) { std::erase(m_notifiers, notifier); }

void CPaintManagerUI::SendNotify(CControlUI* sender, std::string_view type, WPARAM wParam, LPARAM lParam,
                                 QPoint ptMouse) {
    TNotifyUI msg;
    msg.sType = std::string(type);
    msg.pSender = sender;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.ptMouse = ptMouse;
    // A notifier may close the window or remove the sender; later notifiers
    // still get the message (copied list), never a dangling sender.
    auto notifiers = m_notifiers;
    for (INotifyUI* n : notifiers) n->Notify(msg);
}

void CPaintManagerUI::PostNotify(CControlUI* sender, std::string_view type) {
    QWidget* host = GetPaintWindow();
    if (!host) return;
    QPointer<CControlUI> guard(sender);
    // Tells a null sender, which is still delivered, apart from a sender destroyed before the
    // queued call, whose message is dropped.
    bool hadSender = sender != nullptr;
    std::string t(type);
    // Queued on the host, so delivery happens after the current event has been handled.
    QMetaObject::invokeMethod(
        host,
        [this, alive = m_alive, guard, hadSender, t] {
            if (!*alive || (hadSender && !guard)) return;
            SendNotify(guard.data(), t);
        },
        Qt::QueuedConnection);
}

void CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
    if (filter && std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end()) m_filters.push_back(filter);
}

void CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) { std::erase(m_filters, filter); }

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Copied so a filter may remove itself. The first filter that sets handled supplies the
    // result, and later filters do not see the message.
    auto filters = m_filters;
    for (IMessageFilterUI* f : filters) {
        bool handled = false;
        LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            result = r;
            return true;
        }
    }
    return false;
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    return PreMessageHandler(uMsg, wParam, lParam, result);
}

}  // namespace ui
