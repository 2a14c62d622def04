/*
 * Drives the backup window: a tree whose cloud root mirrors server folders and whose plan root
 * opens the plan page, and a list filled by GetItemText from m_rows (one cloud folder) or m_plans.
 * Listings, plan reads, downloads, deletes and version lookups run off the window thread through
 * Queue on copies of session and selection, and a second callback applies each result. Each
 * request snapshots m_ticket, which opening a folder or page bumps, so late answers fill the cache
 * without being shown. Tree nodes map to server paths in m_nodePaths, and selections are Picked
 * entries matched again by path after a refresh.
 */
#include "CDlgMainBackupUI.h"

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "backup/BackupDefs.h"
#include "backup/CDlgBackupSetDocument.h"
#include "backup/CUIDlgHistoryVer.h"
#include "backup/PlanSchedule.h"
#include "platform/MessageBox.h"
#include "platform/WindowRegistry.h"
#include "store/CLocalDb.h"
#include "store/HelperFiles.h"
#include "store/HelperText.h"
#include "store/HelperUi.h"
#include "sync/CSyncClient.h"
#include "ui/controls/CDialogBuilderCallbackEx.h"
#include "ui/CListHeaderUI.h"
#include "ui/CListLabelElementUI.h"
#include "ui/CListTextElementUI.h"
#include "ui/CListUI.h"
#include "ui/desktop/FolderPicker.h"

namespace {

using platform::MessageBoxHost;
using Node = ui::GameListUI::Node;

// OnRefresh ignores a click that comes 5000 ms or less after the previous one.
constexpr std::int64_t kRefreshGapMs = 5000;

// A steady clock, so changes to the wall clock cannot shorten or stretch the refresh gap; it is
// m_clock's default.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A name from the server that can stand as one local path element.
bool IsSafeName(const std::string& name) {
    // Used for tree children and download targets: "a/b", "..", "" and names holding a backslash
    // or NUL are rejected, while "..." passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool ExistsNoFollow(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing; an error
    // reading the status counts as not existing.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// A selected row: the image stretched across the whole row, its left edge
// (a 3-pixel mark) kept at its own width.
constexpr const char* kSelectedRowImage = "file='tree_select.png' corner='3,0,0,0'";

std::string JoinServer(const std::string& folder, const std::string& name) {
    // The root is joined without a doubled slash: ("/", "a") gives "/a", ("/x", "a") gives "/x/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A plain folder browser: a download may go to any folder the user can
// write, a removable disk or a network share among them.
std::string DefaultChooseFolder(QWidget* owner, const std::string& title) {
    FolderPicker picker(owner);
    picker.SetLocalDiskTest(nullptr);
    // A cancelled browse yields an empty path, which OnDownload takes as giving up.
    if (!picker.Browse(title)) return {};
    return picker.GetPath();
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    // Each line gets a leading newline, so {"a", "b"} becomes "\na\nb" and the list starts below
    // the message text.
    for (const std::string& line : lines) text += "\n" + line;
    return text;
}

}  // namespace

// Every hook gets a default that tests can replace; the lane name carries this object's address,
// so each window has its own lane for the destructor to wait on.
CDlgMainBackupUI::CDlgMainBackupUI(BackupSession session)
    : m_session(std::move(session)),
      m_chooseFolder(DefaultChooseFolder),
      m_runHome([](CDlgBackupSetDocument& home) { home.exec(); }),
      m_runHistory([](CUIDlgHistoryVer& window) { window.ShowModal(); }),
      m_clock(SteadyMs),
      m_sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      m_lane("backup page " + std::to_string(reinterpret_cast<std::uintptr_t>(this))) {}

CDlgMainBackupUI::~CDlgMainBackupUI() {
    // The jobs not yet begun are skipped; the one running uses the engine,
    // which the caller may end next, so it is waited for (its answer is
    // dropped).
    *m_cancelled = true;
    m_jobsToken.reset();
    // Waits only on this window's lane, so jobs queued by other windows are not waited for.
    ui::BackgroundJobs::Instance().WaitIdle(m_lane);
}

void CDlgMainBackupUI::SetSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

ui::CControlUI* CDlgMainBackupUI::CreateControl(std::string_view className) {
    ui::CDialogBuilderCallbackEx callback;
    // Custom control class names from the layout are built by the builder callback.
    return callback.CreateControl(className);
}

// ---- set-up -------------------------------------------------------------------

void CDlgMainBackupUI::InitWindow() { InitControls(); }

void CDlgMainBackupUI::InitControls() {
    ui::CPaintManagerUI& pm = GetPaintManager();
    // Cached listings and the shown folder are dropped, so a set-up run again starts from nothing.
    m_cache.clear();
    m_currentFolder.clear();
    m_tree = dynamic_cast<ui::GameListUI*>(pm.FindControl("gamelist"));
    m_list = dynamic_cast<ui::CListUI*>(pm.FindControl("backupListUI"));
    m_download = pm.FindControl("btDownLoadButton");
    m_delete = pm.FindControl("btDeleteButton");
    m_history = pm.FindControl("btHistoryVerButton");
    m_add = pm.FindControl("btNewAddButton");
    m_modify = pm.FindControl("btModiButton");
    m_refresh = pm.FindControl("btFlashButton");
    m_pageLabel = pm.FindControl("labelListCurrentInfoLabelUI");
    m_plans.clear();
    // Later handlers use these controls without checking each one; when any is absent set-up stops
    // after the error box, with no page shown and no text callback set.
    if (m_tree == nullptr || m_list == nullptr || m_download == nullptr || m_delete == nullptr ||
        m_history == nullptr || m_add == nullptr || m_modify == nullptr || m_pageLabel == nullptr ||
        m_refresh == nullptr) {
        platform::ShowMessageBox("加载资源失败!", "错误", MessageBoxHost::kIconError);
        return;
    }
    m_list->SetSelectedItemImage(kSelectedRowImage);
    m_selection.clear();
    // ShowCloudPage sets the buttons, clears the selection and rows, and sets label and columns
    // when the page changes.
    ShowCloudPage();
    m_currentNode = nullptr;
    m_refreshing = false;
    // The version limit comes from the session's account, or from the
    // server off the window thread; until then the counts show "…".
    m_versionLimit = -1;
    // The job works on a copy of the session and never touches this window; only the apply
    // callback writes m_versionLimit and asks the list to redraw.
    const BackupSession session = m_session;
    Queue<int>([session] { return session.VersionLimit(); },
               [this](int& limit) {
                   m_versionLimit = limit;
                   if (m_list != nullptr) m_list->NeedUpdate();
               });
    // The list owns the rows it is given and asks this window for each cell's text through
    // GetItemText.
    m_list->SetAutoDestroy(true);
    m_list->SetTextCallback(this);
}

void CDlgMainBackupUI::AddRootNodes() {
    // Runs once: a second windowinit finds m_cloudRoot set and returns.
    if (m_tree == nullptr || m_cloudRoot != nullptr) return;
    m_cloudRoot = m_tree->InsertTreeRow(kCloudRoot);
    // The plan root gets no entry in m_nodePaths, so its path reads as empty; OnTreeClick handles
    // it before looking at paths.
    m_planRoot = m_tree->InsertTreeRow(kPlanRoot);
    // The two roots stand out in bold.
    m_tree->SetNodeLook(m_cloudRoot, "", true);
    m_tree->SetNodeLook(m_planRoot, "", true);
    if (m_cloudRoot != nullptr) m_nodePaths[m_cloudRoot] = kBackupFolder;
    // The cloud root is current from the start, so OnRefresh works before any click: with
    // m_currentFolder still empty it refreshes the root's path.
    m_currentNode = m_cloudRoot;
    // The cloud root's sub-folders.
    RequestFolder(kBackupFolder, false);
}

// ---- pages --------------------------------------------------------------------

void CDlgMainBackupUI::SetColumns(const char* const titles[4], const int widths[4]) {
    ui::CListHeaderUI* header = m_list->GetHeader();
    if (header == nullptr) return;
    // A header with fewer than four columns gets only as many titles and widths as it has.
    for (int i = 0; i < 4 && i < header->GetCount(); ++i) {
        ui::CControlUI* column = header->GetItemAt(i);
        column->SetRichText(ui::RichText::Markup("{x 2}").AppendPlain(titles[i]));
        column->SetFixedWidth(widths[i]);
    }
    header->NeedUpdate();
}

void CDlgMainBackupUI::ShowCloudPage() {
    static const char* const titles[4] = {"文件名", "文件大小", "版本数", "最近备份时间"};
    static const int widths[4] = {400, 80, 80, 200};
    ShowPage(BACKUP_PAGE_CLOUD, "当前页面:>云端备份", titles, widths);
}

std::string CDlgMainBackupUI::CloudPageLabel(const std::string& folder) {
    std::string label = "当前页面:>云端备份";
    const std::string base = kBackupFolder;
    // A folder not under kBackupFolder gets the plain cloud label.
    if (folder.compare(0, base.size(), base) != 0) return label;
    // Each folder below the backup folder, as "…>a>b".
    std::string rest = folder.substr(base.size());
    for (char& c : rest)
        if (c == '/') c = '>';
    // With kBackupFolder + "/a/b" the rest "/a/b" becomes ">a>b" and is appended; the backup
    // folder itself leaves rest empty, and a sibling sharing the prefix without a slash adds
    // nothing.
    if (!rest.empty() && rest[0] == '>') label += rest;
    return label;
}

void CDlgMainBackupUI::ShowPageLabel(const std::string& label) {
    // A deep folder's label is wider than the room beside the buttons: the
    // label loses its beginning (elide="left"), so the current folder stays
    // in view, and the whole label is its tooltip.
    m_pageLabel->SetText(label);
    m_pageLabel->SetToolTip(label);
}

void CDlgMainBackupUI::ShowPlanPage() {
    static const char* const titles[4] = {"名称", "源备份目录", "文件类型", "备份策略"};
    static const int widths[4] = {100, 360, 80, 320};
    ShowPage(BACKUP_PAGE_PLANS, "当前页面:>备份策略", titles, widths);
}

// The cloud page offers download, history and delete; the plan page delete,
// modify and add. The label and columns change only when the page does.
void CDlgMainBackupUI::ShowPage(int page, const char* label, const char* const titles[4], const int widths[4]) {
    // Delete shows on both pages; download and history only on the cloud page, add and modify only
    // on the plan page.
    bool cloud = page == BACKUP_PAGE_CLOUD;
    m_download->SetVisible(cloud);
    m_history->SetVisible(cloud);
    m_delete->SetVisible(true);
    m_modify->SetVisible(!cloud);
    m_add->SetVisible(!cloud);
    // The selection and rows are cleared on every call, even when the page stays the same.
    m_selection.clear();
    if (m_page != page) {
        m_page = page;
        ShowPageLabel(label);
        SetColumns(titles, widths);
    }
    ClearRows();
}

void CDlgMainBackupUI::ClearRows() {
    // m_rows stays parallel to the list rows; m_selection is not touched here.
    m_list->RemoveAll();
    m_rows.clear();
    m_multiSelect = false;
}

void CDlgMainBackupUI::ShowCloudRows(const std::string& path) {
    ClearRows();
    // A path never listed leaves the page empty.
    auto it = m_cache.find(path);
    if (it == m_cache.end()) return;
    m_rows = it->second;
    // The list gets empty rows; their text comes from GetItemText by row index into m_rows.
    for (std::size_t i = 0; i < m_rows.size(); ++i) m_list->Add(new ui::CListTextElementUI);
}

void CDlgMainBackupUI::ShowPlanRows() {
    ClearRows();
    // As for cloud rows, each plan becomes an empty row whose text GetItemText reads from m_plans.
    for (std::size_t i = 0; i < m_plans.size(); ++i) m_list->Add(new ui::CListTextElementUI);
}

ui::RichText CDlgMainBackupUI::GetItemText(ui::CControlUI*, int row, int column) {
    // A row out of range for the shown page gives empty text.
    if (row < 0) return {};
    const auto index = static_cast<std::size_t>(row);
    if (m_page == BACKUP_PAGE_PLANS) {
        if (index >= m_plans.size()) return {};
        const BackupPolicy& plan = m_plans[index];
        switch (column) {
        case 0: return ui::RichText::Markup("{x 10}{i skins/images/fold.png}").AppendPlain(plan.PolicyName);
        case 1: return ui::RichText::Markup("{x 10}").AppendPlain(plan.folder);
        case 2: return ui::RichText::Markup("{x 10}").AppendPlain(PlanKindName(plan.PolicyType));
        case 3:
            return ui::RichText::Markup("{x 10}").AppendPlain(
                FormatScheduleText(plan.period, plan.day, FormatStartTime(plan.stime)));
        default: return {};
        }
    }
    // The cloud page shows nothing until a folder is opened.
    if (m_currentFolder.empty() || index >= m_rows.size()) return {};
    const FileNode& entry = m_rows[index];
    switch (column) {
    case 0: {
        std::string icon = "skins/images/fold.png";
        if (!entry.folder) {
            const std::size_t dot = entry.name.rfind('.');
            // The extension is what follows the last dot: "a.tar.gz" looks up ".gz", and a name
            // with no dot looks up ".".
            const std::string ext = dot == std::string::npos ? std::string() : entry.name.substr(dot + 1);
            const std::string found = GetFileTypeSmallIcon("." + ext);
            // The icon path goes inside "{i …}" markup, so a path holding '}' would end it early;
            // that, or no icon found, gives the unknown-file icon.
            icon = found.empty() || found.find('}') != std::string::npos ? "skins/images/iconunknow.png" : found;
        }
        return ui::RichText::Markup("{x 10}{i " + icon + "}{x 2}").AppendPlain(entry.name);
    }
    case 1:
        if (entry.folder) return {};
        return ui::RichText::Markup("{x 10}").AppendPlain(FormatByteSize(entry.size));
    case 2: {
        if (entry.folder) return {};
        if (m_versionLimit < 0) return ui::RichText::Markup("{x 10}").AppendPlain("…");
        int count = std::atoi(entry.vsesionNumber.c_str());
        // Counts above the limit show as limit + 1: with a limit of 5, "9" shows 6; a non-numeric
        // count reads as 0.
        if (count > m_versionLimit) count = m_versionLimit + 1;
        return ui::RichText::Markup("{x 10}").AppendPlain(std::to_string(count));
    }
    case 3:
        if (entry.folder) return {};
        // Plain text, without the 10-pixel indent the other columns get.
        return ui::RichText::Plain(entry.modifyTime);
    default: return {};
    }
}

// ---- tree -----------------------------------------------------------------------

std::string CDlgMainBackupUI::NodeServerPath(const Node* node) const {
    auto it = m_nodePaths.find(node);
    // Unmapped nodes, such as the plan root, give an empty path.
    return it == m_nodePaths.end() ? std::string() : it->second;
}

Node* CDlgMainBackupUI::NodeOfPath(const std::string& path) const {
    // A linear scan over every mapped node, returning the first node with that path or null.
    for (const auto& [node, nodePath] : m_nodePaths)
        if (nodePath == path) return const_cast<Node*>(node);
    return nullptr;
}

// Walks the subtree without recursion, unmapping every node and clearing m_currentNode if it lies
// inside; the tree rows themselves stay.
void CDlgMainBackupUI::ForgetPaths(Node* top) {
    std::vector<Node*> stack{top};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        m_nodePaths.erase(n);
        if (m_currentNode == n) m_currentNode = nullptr;
        stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
}

void CDlgMainBackupUI::RebuildChildren(Node* node, const FileNodeList& entries) {
    if (node == nullptr || m_tree == nullptr) return;
    const std::string base = NodeServerPath(node);
    // Forget the old children's paths (their subtrees go with them).
    for (Node* child : node->children) ForgetPaths(child);
    while (!node->children.empty()) m_tree->DropTreeRows(node->children.back());
    for (const FileNode& entry : entries) {
        // Files never become nodes, nor do folders whose names fail IsSafeName.
        if (!entry.folder || !IsSafeName(entry.name)) continue;
        Node* child = m_tree->InsertTreeRow(entry.name, node);
        if (child == nullptr) continue;
        m_tree->SetNodeLook(child, "nodeHead.png", false);
        m_nodePaths[child] = JoinServer(base, entry.name);
    }
    // If the current node was among those forgotten, it is found again through the shown folder's
    // path.
    if (m_currentNode == nullptr) m_currentNode = NodeOfPath(m_currentFolder);
}

void CDlgMainBackupUI::ToggleNode(Node* node) {
    if (node != nullptr && m_tree != nullptr) m_tree->ToggleBranch(node, !node->expanded);
}

void CDlgMainBackupUI::OnTreeClick(ui::TNotifyUI& msg, bool activate) {
    Node* node = ui::GameListUI::NodeOf(msg.pSender);
    if (node == nullptr) return;
    // While the shown folder is listed anew the tree waits.
    if (m_refreshing) return;
    // An activation always toggles; a plain click toggles only when it lands on the expander.
    bool onExpander = activate;
    if (!activate) {
        const int x = msg.pSender->mapFrom(msg.pSender->window(), msg.ptMouse).x();
        const auto span = ui::GameListUI::ExpanderSpan(node);
        // The span is half-open: with a span of (4, 16) x 4 toggles and x 16 does not.
        onExpander = x >= span.first && x < span.second;
    }
    if (onExpander) ToggleNode(node);
    if (node == m_planRoot) {
        // The plan page is read again only when it is not already shown.
        if (m_page != BACKUP_PAGE_PLANS) ShowAndReloadPlans();
        return;
    }
    const std::string path = NodeServerPath(node);
    if (path.empty()) return;
    // A click on the shown folder's node only opens or closes it.
    const bool shown = node == m_currentNode && m_page == BACKUP_PAGE_CLOUD && m_currentFolder == path;
    // A shown folder with no sub-folder nodes yet is opened again, which can fill its children
    // from the cache.
    if (shown && !node->children.empty() && !activate) return;
    m_currentNode = node;
    OpenCloudFolder(path);
}

void CDlgMainBackupUI::OpenCloudFolder(const std::string& path) {
    if (m_list == nullptr) return;
    ShowCloudPage();
    m_currentFolder = path;
    ShowPageLabel(CloudPageLabel(path));
    Node* node = NodeOfPath(path);
    if (node != nullptr) {
        m_currentNode = node;
        if (node->row != nullptr && m_tree != nullptr) m_tree->SelectItem(m_tree->GetItemIndex(node->row));
    }
    // Bumped before the cache check, so an answer still coming for an earlier folder is not shown
    // over this one.
    ++m_ticket;
    auto cached = m_cache.find(path);
    // An empty cached listing is not trusted and is asked for again.
    if (cached != m_cache.end() && !cached->second.empty()) {
        // A folder listed before is shown from the cache, and its node gets
        // its sub-folders from there when it has none yet.
        if (node != nullptr && node->children.empty()) RebuildChildren(node, cached->second);
        ShowCloudRows(path);
        return;
    }
    RequestFolder(path, false);
}

void CDlgMainBackupUI::ShowAndReloadPlans() {
    if (m_list == nullptr) return;
    ShowPlanPage();
    // The plan rows appear only when RequestPlans' answer comes back with this ticket.
    ++m_ticket;
    RequestPlans();
}

// ---- worker -------------------------------------------------------------------------

void CDlgMainBackupUI::QueueLoad(std::function<std::unique_ptr<Load>()> job) {
    Queue<std::unique_ptr<Load>>(std::move(job), [this](std::unique_ptr<Load>& load) {
        // A null load is dropped.
        if (load) Apply(*load);
    });
}

bool CDlgMainBackupUI::IsIdle() const { return m_busy == 0; }

void CDlgMainBackupUI::RequestFolder(const std::string& path, bool refresh) {
    // The ticket is taken now, at request time, and compared with m_ticket when the answer comes
    // back.
    const std::uint64_t ticket = m_ticket;
    const BackupSession session = m_session;
    const Sleeper sleep = m_sleep;
    QueueLoad([session, sleep, path, refresh, ticket] {
        if (refresh && sleep) sleep(200);
        auto load = std::make_unique<Load>();
        load->kind = Load::kFolder;
        load->ticket = ticket;
        load->path = path;
        load->refresh = refresh;
        // Without a client the result is -1, which ApplyFolder shows as a failed listing.
        load->result = session.client != nullptr ? session.client->listDir(path, "", load->entries) : -1;
        return load;
    });
}

void CDlgMainBackupUI::RequestPlans() {
    const std::uint64_t ticket = m_ticket;
    const BackupSession session = m_session;
    QueueLoad([session, ticket] {
        auto load = std::make_unique<Load>();
        load->kind = Load::kPlans;
        load->ticket = ticket;
        const bool read = session.userDb != nullptr && session.userDb->LoadPolicies(session.userName, load->plans);
        // Any failed read becomes -1; Apply then shows an empty plan page.
        load->result = read ? 0 : -1;
        return load;
    });
}

ui::LRESULT CDlgMainBackupUI::HandleCustomMessage(ui::UINT uMsg, ui::WPARAM, ui::LPARAM, bool& bHandled) {
    // The plan page is shown and read again whatever wParam holds; other messages are left
    // unhandled.
    if (uMsg == WM_BACKUP_RELOAD) {
        bHandled = true;
        ShowAndReloadPlans();
        return 0;
    }
    bHandled = false;
    return 0;
}

void CDlgMainBackupUI::Apply(Load& load) {
    // After a failed set-up every answer is dropped.
    if (m_list == nullptr) return;
    switch (load.kind) {
    case Load::kFolder: ApplyFolder(load); break;
    case Load::kPlans:
        // A plan answer for an older ticket, or arriving after the user left the plan page, is
        // dropped.
        if (load.ticket != m_ticket || m_page != BACKUP_PAGE_PLANS) return;
        // A failed read shows an empty plan page.
        m_plans = load.result == 0 ? std::move(load.plans) : std::vector<BackupPolicy>();
        ShowPlanRows();
        break;
    case Load::kDownload:
        // Download answers only report what was skipped; a download with nothing skipped shows
        // nothing.
        if (!load.skipped.empty())
            platform::ShowMessageBox(
                "以下项目未下载（目标文件夹中已有同名项，或名称不能用作本地文件名）：" + JoinLines(load.skipped),
                "下载", MessageBoxHost::kIconWarning);
        break;
    }
}

void CDlgMainBackupUI::ApplyFolder(Load& load) {
    if (load.refresh) {
        // Whatever the outcome, the refresh is over: flag and button go back.
        m_refreshing = false;
        if (m_refresh != nullptr) m_refresh->SetEnabled(true);
    }
    if (load.result != 0) {
        platform::ShowMessageBox("获得文件列表出错!", "error", MessageBoxHost::kIconError);
        return;  // the cached listing and the tree stay as they were
    }
    // Even an answer that will not be shown updates the cache and the folder's tree node.
    m_cache[load.path] = load.entries;
    RebuildChildren(NodeOfPath(load.path), load.entries);
    const bool current = load.path == m_currentFolder && m_page == BACKUP_PAGE_CLOUD;
    // A refresh answer is shown while its folder is still current even if the ticket moved on; any
    // other answer needs the ticket it was sent with.
    if (!current || (load.ticket != m_ticket && !load.refresh)) return;
    // The selection keeps the entries the user chose: those still listed
    // stay selected at their new rows.
    std::vector<Picked> kept = std::move(m_selection);
    ShowCloudRows(load.path);
    m_selection.clear();
    for (Picked& picked : kept) {
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            if (JoinServer(m_currentFolder, m_rows[i].name) != picked.serverPath) continue;
            picked.row = static_cast<int>(i);
            m_selection.push_back(picked);
            break;
        }
    }
    // ShowCloudRows made new rows, so the marks of the kept selection are set again.
    for (const Picked& picked : m_selection)
        if (auto* row = m_list->GetItemAt(picked.row)) row->SetBkImage(kSelectedRowImage);
}

// ---- notifications -----------------------------------------------------------------

void CDlgMainBackupUI::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == "windowinit") {
        // The roots are added once the window exists, and that first listing starts here.
        AddRootNodes();
        return;
    }
    if (msg.pSender == nullptr) return;
    if (msg.sType == "click") {
        if (msg.pSender == m_delete) {
            OnDelete();
        } else if (msg.pSender == m_download) {
            OnDownload();
        } else if (msg.pSender == m_history) {
            OnHistoryVersions();
        } else if (msg.pSender == m_add) {
            OnNewPlan();
        } else if (msg.pSender == m_modify) {
            OnModifyPlan();
        } else if (msg.pSender == m_refresh) {
            OnRefresh();
        }
        return;
    }
    // Beyond clicks, only item clicks and activations are handled.
    if (msg.sType != "itemclick" && msg.sType != "itemactivate") return;
    auto* row = dynamic_cast<ui::CListLabelElementUI*>(msg.pSender);
    if (row == nullptr) return;
    // Tree rows go to OnTreeClick; rows of any other list than m_list are ignored.
    if (row->GetOwner() == m_tree) {
        OnTreeClick(msg, msg.sType == "itemactivate");
        return;
    }
    if (row->GetOwner() != m_list) return;
    if (msg.sType == "itemclick") {
        // Ctrl and Shift are read as they are when the notification is handled.
        const Qt::KeyboardModifiers keys = QGuiApplication::keyboardModifiers();
        OnListItemClick(row->GetIndex(), keys.testFlag(Qt::ControlModifier), keys.testFlag(Qt::ShiftModifier));
    } else if (msg.pSender->GetClass() == "ListTextElementUI") {
        OnListItemActivate();
    }
}

// ---- selection ------------------------------------------------------------------------

void CDlgMainBackupUI::ClearRowMarks() {
    if (m_list == nullptr) return;
    // Clears the mark image on every row; the selection itself stays.
    for (int i = 0; i < m_list->GetCount(); ++i) m_list->GetItemAt(i)->SetBkImage("");
}

void CDlgMainBackupUI::OnListItemClick(int index, bool ctrl, bool shift) {
    if (m_list == nullptr || index < 0 || index >= m_list->GetCount()) return;
    // Plan-page picks carry only name and plan id; cloud picks carry name, server path, version
    // and the folder flag.
    auto pick = [this](int i) {
        Picked picked;
        picked.row = i;
        const auto at = static_cast<std::size_t>(i);
        if (m_page == BACKUP_PAGE_PLANS) {
            if (at < m_plans.size()) {
                picked.name = m_plans[at].PolicyName;
                picked.planId = m_plans[at].id;
            }
        } else if (at < m_rows.size()) {
            picked.name = m_rows[at].name;
            picked.serverPath = JoinServer(m_currentFolder, m_rows[at].name);
            picked.version = m_rows[at].vsesionNumber;
            picked.folder = m_rows[at].folder;
        }
        return picked;
    };
    auto selected = [this](int i) {
        return std::any_of(m_selection.begin(), m_selection.end(), [i](const Picked& p) { return p.row == i; });
    };
    if (ctrl) {
        // The first Ctrl-click after a plain selection starts a fresh set; a row already picked
        // stays picked and is not added twice.
        if (!m_multiSelect) m_selection.clear();
        m_list->GetItemAt(index)->SetBkImage(kSelectedRowImage);
        if (selected(index)) return;
        m_selection.push_back(pick(index));
        m_multiSelect = true;
        return;
    }
    if (shift && !m_selection.empty()) {
        const int last = m_selection.back().row;
        // From the last pick down to the clicked row, inclusive: last 2 and index 5 add rows 2 to
        // 5, skipping rows already picked.
        if (index >= last) {
            for (int i = last; i <= index; ++i) {
                m_list->GetItemAt(i)->SetBkImage(kSelectedRowImage);
                if (!selected(i)) m_selection.push_back(pick(i));
            }
            return;
        }
        // A Shift-click above the last pick starts over with just that row.
        ClearRowMarks();
        m_selection.clear();
        m_selection.push_back(pick(index));
        return;
    }
    // A plain click leaves a single pick and ends multi-select.
    ClearRowMarks();
    m_multiSelect = false;
    m_selection.clear();
    m_selection.push_back(pick(index));
}

void CDlgMainBackupUI::OnListItemActivate() {
    if (m_page == BACKUP_PAGE_PLANS) {
        OnModifyPlan();
        return;
    }
    // Only a first pick that is a folder opens; a file does nothing here.
    if (m_selection.empty() || !m_selection.front().folder) return;
    const std::string path = m_selection.front().serverPath;
    // The current node opens first, so the opened folder's node is in view when it opens too.
    if (m_currentNode != nullptr && !m_currentNode->expanded) ToggleNode(m_currentNode);
    OpenCloudFolder(path);
    // The opened folder's node opens too, so the tree shows where the list is.
    Node* opened = NodeOfPath(path);
    if (opened != nullptr && !opened->expanded) ToggleNode(opened);
}

// ---- download --------------------------------------------------------------------------

void CDlgMainBackupUI::OnDownload() {
    if (m_page != BACKUP_PAGE_CLOUD || m_selection.empty()) return;
    if (platform::ShowMessageBox(GetHWND(), "真的要执行下载操作吗?", "确认",
                                 MessageBoxHost::kYesNo | MessageBoxHost::kIconQuestion) != MessageBoxHost::kIdYes)
        return;
    const std::string target = m_chooseFolder(GetWidget(), "请选择下载的目标路径:");
    // An empty target means the browse was cancelled.
    if (target.empty()) return;
    // The selection is copied, since the job runs while the user may change it.
    std::vector<Picked> picked = m_selection;
    std::vector<FileNode> entries;
    for (const Picked& p : picked) {
        FileNode entry;
        auto at = static_cast<std::size_t>(p.row);
        // The full row is used only while it still shows the same path; otherwise only name and
        // folder flag are set.
        if (at < m_rows.size() && JoinServer(m_currentFolder, m_rows[at].name) == p.serverPath) entry = m_rows[at];
        entry.name = p.name;
        entry.folder = p.folder;
        entries.push_back(entry);
    }
    const BackupSession session = m_session;
    QueueLoad([session, picked, entries, target] {
        auto load = std::make_unique<Load>();
        load->kind = Load::kDownload;
        for (std::size_t i = 0; i < picked.size(); ++i) {
            // The local path is target + "/" + name; DownloadOne checks the name before anything
            // is written.
            const std::string local = target + "/" + entries[i].name;
            DownloadOne(session, entries[i], picked[i].serverPath, local, *load);
        }
        return load;
    });
}

void CDlgMainBackupUI::DownloadOne(const BackupSession& session, const FileNode& entry, const std::string& server,
                                   const std::string& local, Load& out) {
    // An unsafe name is reported by its server path, since it has no usable local one.
    if (!IsSafeName(entry.name)) {
        out.skipped.push_back(server);
        return;
    }
    if (entry.folder) {
        // An existing folder is merged into; nothing in it is replaced.
        std::error_code ec;
        // symlink_status does not follow links, so a link at the path, even one to a folder,
        // counts as not a folder and is skipped.
        if (ExistsNoFollow(local) && !std::filesystem::is_directory(std::filesystem::symlink_status(local, ec))) {
            out.skipped.push_back(local);
            return;
        }
        if (!CreateNestedFolders(local)) {
            out.skipped.push_back(local);
            return;
        }
        DownloadTree(session, server, local, out);
        return;
    }
    // An existing local file, or a dangling link, is never overwritten: the item is skipped
    // instead.
    if (ExistsNoFollow(local)) {
        out.skipped.push_back(local);
        return;
    }
    // The downloaded file is written at the local path given as the target.
    if (session.client == nullptr ||
        session.client->queueDownload(local, server, local, entry.size, entry.vsesionNumber, entry.createTime) != 0)
        out.skipped.push_back(local);
}

void CDlgMainBackupUI::DownloadTree(const BackupSession& session, const std::string& server, const std::string& local,
                                    Load& out) {
    FileNodeList listing;
    if (session.client == nullptr || session.client->listDir(server, "", listing) != 0) {
        // A folder that cannot be listed is reported as its server path with a trailing slash,
        // such as "/x/a/".
        out.skipped.push_back(server + "/");
        return;
    }
    for (const FileNode& entry : listing)
        DownloadOne(session, entry, JoinServer(server, entry.name), local + "/" + entry.name, out);
}

// ---- delete ------------------------------------------------------------------------------

void CDlgMainBackupUI::OnDelete() {
    if (m_selection.empty()) {
        platform::ShowMessageBox(GetHWND(), "请选择要删除项!", "错误", MessageBoxHost::kIconQuestion);
        return;
    }
    if (platform::ShowMessageBox(GetHWND(), "真的要执行删除操作吗?", "确认",
                                 MessageBoxHost::kYesNo | MessageBoxHost::kIconQuestion) != MessageBoxHost::kIdYes)
        return;
    // Cloud deletes run off the window thread; plan deletes finish before this returns.
    if (m_page == BACKUP_PAGE_CLOUD) {
        DeleteCloudEntries();
    } else if (m_page == BACKUP_PAGE_PLANS) {
        DeletePlans();
    }
    // The marks and selection are cleared at once; the cloud answer works from its own copy.
    ClearRowMarks();
    m_selection.clear();
    m_multiSelect = false;
}

void CDlgMainBackupUI::DropCacheBelow(const std::string& folder) {
    auto it = m_cache.find(folder);
    if (it != m_cache.end()) {
        // Only the folder's own listing and those of its direct sub-folders go; a listing two
        // levels down stays cached.
        for (const FileNode& entry : it->second)
            if (entry.folder) m_cache.erase(JoinServer(folder, entry.name));
    }
    m_cache.erase(folder);
}

void CDlgMainBackupUI::RemoveCloudRow(const std::string& serverPath) {
    const std::size_t slash = serverPath.rfind('/');
    // Split at the last slash: "/x" gives folder "/" and name "x", "/a/b" gives "/a" and "b".
    const std::string folder = slash == 0 ? "/" : serverPath.substr(0, slash);
    const std::string name = serverPath.substr(slash + 1);
    auto cached = m_cache.find(folder);
    if (cached != m_cache.end()) {
        auto& list = cached->second;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const FileNode& e) { return e.name == name; }),
                   list.end());
    }
    // The list rows change only while their folder is the one shown.
    if (folder != m_currentFolder) return;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].name != name) continue;
        m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
        // m_rows and the list stay parallel, so the same index is removed from both.
        m_list->RemoveAt(static_cast<int>(i));
        return;
    }
}

void CDlgMainBackupUI::DeleteCloudEntries() {
    // One request per selected row, off the window thread; the delete
    // button waits until every answer is in.
    std::vector<Picked> picked = m_selection;
    const BackupSession session = m_session;
    // m_deleting counts batches still out; the button comes back only when the last one returns.
    if (m_delete != nullptr) m_delete->SetEnabled(false);
    ++m_deleting;
    Queue<std::vector<int>>(
        [session, picked] {
            std::vector<int> results;
            for (const Picked& p : picked) {
                // A pick with no server path, or a session with no client, counts as failed
                // without asking the server.
                if (p.serverPath.empty() || session.client == nullptr) {
                    results.push_back(-1);
                    continue;
                }
                results.push_back(
                    session.client->removeBackupFile(p.serverPath, p.folder ? std::string() : p.version, "-1"));
            }
            return results;
        },
        [this, picked](std::vector<int>& results) {
            if (--m_deleting == 0 && m_delete != nullptr) m_delete->SetEnabled(true);
            ApplyDeletes(picked, results);
        });
}

void CDlgMainBackupUI::ApplyDeletes(const std::vector<Picked>& deleted, const std::vector<int>& results) {
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        const Picked& picked = deleted[i];
        if (picked.serverPath.empty()) continue;
        // Results pair with picks by index; a missing result counts as a failure.
        if (i >= results.size() || results[i] != 0) {
            failed.push_back(picked.name);
            continue;
        }
        // A deleted folder also loses its cached listings, node paths and tree rows before its own
        // row goes.
        if (picked.folder) {
            DropCacheBelow(picked.serverPath);
            if (Node* node = NodeOfPath(picked.serverPath)) {
                ForgetPaths(node);
                m_tree->DropTreeRows(node);
            }
        }
        // The row is found by name in its folder's cached listing and, if that folder is shown, in
        // the list.
        RemoveCloudRow(picked.serverPath);
    }
    if (!failed.empty())
        platform::ShowMessageBox("以下项目删除失败：" + JoinLines(failed), "错误", MessageBoxHost::kIconError);
}

void CDlgMainBackupUI::DeletePlans() {
    std::vector<std::string> failed;
    for (const Picked& picked : m_selection) {
        // Each plan is deleted by id on the window thread; a plan that fails stays in the list and
        // is reported by name.
        const bool removed = m_session.userDb != nullptr && m_session.userDb->DeletePolicy(picked.planId);
        if (!removed) {
            failed.push_back(picked.name);
            continue;
        }
        for (std::size_t i = 0; i < m_plans.size(); ++i) {
            if (m_plans[i].id != picked.planId) continue;
            m_plans.erase(m_plans.begin() + static_cast<std::ptrdiff_t>(i));
            // m_plans and the list stay parallel, so the same index is removed from both.
            m_list->RemoveAt(static_cast<int>(i));
            break;
        }
    }
    if (!failed.empty())
        platform::ShowMessageBox("以下项目删除失败：" + JoinLines(failed), "错误", MessageBoxHost::kIconError);
}

// ---- history, plans, refresh --------------------------------------------------------------

void CDlgMainBackupUI::OnHistoryVersions() {
    // History needs exactly one pick, on the cloud page, and a client.
    if (m_page != BACKUP_PAGE_CLOUD || m_selection.size() != 1 || m_session.client == nullptr) return;
    const Picked picked = m_selection.front();
    if (picked.folder) return;
    FileNode entry;
    const auto at = static_cast<std::size_t>(picked.row);
    // The row's full entry is used only while that row still has the picked name.
    if (at < m_rows.size() && m_rows[at].name == picked.name) entry = m_rows[at];
    // The versions are read off the window thread; the window opens with
    // them. The button waits meanwhile.
    if (m_history != nullptr) m_history->SetEnabled(false);
    CSyncClient* client = m_session.client;
    Queue<HistoryVersionList>(
        [client, path = picked.serverPath] {
            HistoryVersionList versions;
            client->getHistoryVersions(path, versions);
            return versions;
        },
        [this, picked, entry](HistoryVersionList& versions) {
            if (m_history != nullptr) m_history->SetEnabled(true);
            OpenHistory(picked, entry, versions);
        });
}

void CDlgMainBackupUI::OpenHistory(const Picked& picked, const FileNode& entry, const HistoryVersionList& versions) {
    auto* window = new CUIDlgHistoryVer(m_session.client);
    window->SetVersions(versions);
    window->SetFileNode(entry);
    window->SetFilePath(picked.serverPath);
    // The window deletes itself on close; only a failed Create is cleaned up here.
    window->SetDeleteOnClose(true);
    if (window->Create(GetHWND(), CUIDlgHistoryVer::kTitle, ui::WS_POPUP | ui::WS_VISIBLE, 0) == 0) {
        delete window;
        return;
    }
    m_runHistory(*window);
}

void CDlgMainBackupUI::RunHome(int mode, int planIndex) {
    // The home runs on the stack and ends before this returns; its editors get this window's
    // handle, where WM_BACKUP_RELOAD reloads the plan page.
    CDlgBackupSetDocument home(m_session, GetWidget());
    home.SetMode(mode);
    home.SetPlanIndex(planIndex);
    home.SetReloadWindow(GetHWND());
    m_runHome(home);
}

void CDlgMainBackupUI::OnNewPlan() {
    // Adding is only offered on the plan page.
    if (m_page != BACKUP_PAGE_PLANS) return;
    RunHome(PLAN_MODE_NEW, 0);
}

void CDlgMainBackupUI::OnModifyPlan() {
    if (m_page != BACKUP_PAGE_PLANS) return;
    if (m_selection.size() != 1) {
        platform::ShowMessageBox(GetHWND(), "请选择一条策略", "选择错误", MessageBoxHost::kIconQuestion);
        return;
    }
    // The plan is found again by its id: the list may have been read anew.
    int index = -1;
    for (std::size_t i = 0; i < m_plans.size(); ++i)
        if (m_plans[i].id == m_selection.front().planId) index = static_cast<int>(i);
    if (index < 0) return;
    RunHome(PLAN_MODE_EDIT, index);
}

void CDlgMainBackupUI::OnRefresh() {
    // While a refresh is out, further clicks are not counted at all.
    if (m_page != BACKUP_PAGE_CLOUD || m_currentNode == nullptr || m_refreshing) return;
    const std::int64_t now = m_clock();
    // Each counted click moves the timestamp, even a too-soon one: clicks at 0, 3000 and 7000 ms
    // refresh only at 0, and the next refresh needs a click after 12000.
    const bool tooSoon = m_refreshClicked && now - m_lastRefreshClick <= kRefreshGapMs;
    m_lastRefreshClick = now;
    m_refreshClicked = true;
    if (tooSoon) return;  // nothing taken, nothing to release
    // The folder the page shows, else the current node's.
    const std::string path = m_currentFolder.empty() ? NodeServerPath(m_currentNode) : m_currentFolder;
    if (path.empty()) return;
    m_refreshing = true;
    m_refresh->SetEnabled(false);
    m_currentFolder = path;
    // The new ticket keeps answers to earlier requests off the page; the refresh answer itself is
    // shown as long as its folder is still current.
    ++m_ticket;
    RequestFolder(path, true);
}
