/*
 * Edits one scheduled backup plan: the traits supply the object names, the file-type boxes and the
 * plan kind, and the constructor builds every control at once. InitPlanControls acts on the mode
 * and plan index that SetMode stores, so SetMode comes first; in edit mode it reads the user's
 * plans into m_pending and shows the chosen one. Saving turns the controls into a BackupPolicy and
 * appends it to m_pending with its edit state. SavePendingPlans then writes each pending plan to
 * the user's database by that state and empties the list. Cancelling, or a save that succeeds,
 * ends in NotifyPlanEditorDone.
 */
#include "CDlgRunPlan.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>

#include "backup/BackupDefs.h"
#include "backup/PlanSchedule.h"
#include "platform/MessageBox.h"
#include "platform/WindowRegistry.h"
#include "store/CLocalDb.h"
#include "ui/BackgroundJobs.h"
#include "ui/desktop/FolderPicker.h"
#include "ui/SkinButton.h"

namespace {

using platform::MessageBoxHost;

// Both helpers convert as UTF-8, matching the QString::fromUtf8 used on the literal texts.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

const char* const kBlueBold = "color: rgb(3, 73, 161); font-weight: bold;";

// Labels are plain text, so no label text is read as rich markup; a null style keeps the inherited
// look.
QLabel* MakeLabel(QWidget* parent, const char* id, const char* text, const char* style) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(id);
    label->setTextFormat(Qt::PlainText);
    if (style != nullptr) label->setStyleSheet(style);
    return label;
}

// Returns "" when the picker is cancelled; an empty initial folder leaves the picker at its own
// starting place.
std::string ChooseSourceFolder(QWidget* owner, const std::string& initial, const std::string& prompt) {
    FolderPicker picker(owner);
    if (!initial.empty()) picker.SetInitialFolder(initial);
    if (!picker.Browse(prompt)) return {};
    return picker.GetPath();
}

}  // namespace

// The folder chooser starts as the native picker above and can be replaced; every control exists
// once the constructor returns.
CDlgRunPlan::CDlgRunPlan(const PlanEditorTraits& traits, BackupSession session, QWidget* parent)
    : QWidget(parent), m_traits(traits), m_session(std::move(session)), m_chooseFolder(ChooseSourceFolder) {
    BuildControls();
}

CDlgRunPlan::~CDlgRunPlan() = default;

void CDlgRunPlan::BuildControls() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(245, 246, 246));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(MakeLabel(this, "1067", "策略名称：", kBlueBold));
    m_name = new QLineEdit(this);
    m_name->setObjectName("1099");
    nameRow->addWidget(m_name, 1);
    layout->addLayout(nameRow);

    layout->addWidget(MakeLabel(this, "1022", "指定需要备份的文件夹：", kBlueBold));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(MakeLabel(this, "1023", "指定文件夹：", "font-weight: bold;"));
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(Q(m_traits.folderEdit));
    folderRow->addWidget(m_folder, 1);
    m_browse =
        ui::MakeDialogButton(this, m_traits.browseButton.c_str(), QString::fromUtf8("浏览"), ui::DialogFace::Plain);
    folderRow->addWidget(m_browse);
    layout->addLayout(folderRow);

    layout->addWidget(MakeLabel(this, "1024", "允许上传的格式：", kBlueBold));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    // Boxes fill the grid row by row, in three columns when there are more than five boxes and in
    // two otherwise. For example, with seven boxes the fifth (cell 4) sits at row 4/3 = 1, column
    // 4%3 = 1.
    const int columns = m_traits.boxes.size() > 5 ? 3 : 2;
    int cell = 0;
    for (const PlanTypeBox& box : m_traits.boxes) {
        // Every label starts at the same place, whatever spaces its text begins with.
        auto* check = new QCheckBox(Q(box.text).trimmed(), this);
        check->setObjectName(Q(box.id));
        grid->addWidget(check, cell / columns, cell % columns);
        // m_boxes keeps the traits' order, so box i here is m_traits.boxes[i] in MapFilterToBoxes
        // and BuildFilter.
        m_boxes.push_back(check);
        ++cell;
    }
    layout->addLayout(grid);
    auto* otherRow = new QHBoxLayout;
    m_other = new QCheckBox(Q(m_traits.otherText).trimmed(), this);
    m_other->setObjectName("1009");
    otherRow->addWidget(m_other);
    m_otherEdit = new QLineEdit(this);
    m_otherEdit->setObjectName(Q(m_traits.otherEdit));
    otherRow->addWidget(m_otherEdit, 1);
    otherRow->addWidget(MakeLabel(this, "1026", "多个逗号分隔", "color: rgb(3, 73, 161);"));
    layout->addLayout(otherRow);

    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(MakeLabel(this, "1027", "运行时间：", kBlueBold));
    m_weekly = new QRadioButton(QString::fromUtf8("周"), this);
    m_weekly->setObjectName(Q(m_traits.weeklyRadio));
    m_daily = new QRadioButton(QString::fromUtf8("天"), this);
    m_daily->setObjectName(Q(m_traits.dailyRadio));
    auto* period = new QButtonGroup(this);
    period->addButton(m_weekly);
    period->addButton(m_daily);
    timeRow->addWidget(m_weekly);
    timeRow->addWidget(m_daily);
    m_weekdays = new QComboBox(this);
    m_weekdays->setObjectName(Q(m_traits.weekdayList));
    timeRow->addWidget(m_weekdays);
    // Starts at the current time; only hours and minutes show once InitPlanControls sets the
    // display format.
    m_time = new QDateTimeEdit(QDateTime::currentDateTime(), this);
    m_time->setObjectName("2500");
    timeRow->addWidget(m_time);
    timeRow->addStretch(1);
    layout->addLayout(timeRow);

    auto* keepRow = new QHBoxLayout;
    keepRow->addWidget(MakeLabel(this, "1037", "保留备份数：", nullptr));
    m_reserve = new QLineEdit(this);
    m_reserve->setObjectName("1033");
    // Read-only: the number shown comes from the version limit, and a save stores whatever this
    // field holds.
    m_reserve->setReadOnly(true);
    m_reserve->setMaximumWidth(60);
    keepRow->addWidget(m_reserve);
    keepRow->addWidget(MakeLabel(this, "1038", "份", nullptr));
    keepRow->addStretch(1);
    layout->addLayout(keepRow);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->setSpacing(10);
    m_ok = ui::MakeDialogButton(this, "1035", QString::fromUtf8("确定"), ui::DialogFace::Accept);
    m_cancel = ui::MakeDialogButton(this, "1036", QString::fromUtf8("取消"), ui::DialogFace::Plain);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, [this] { OnSavePlan(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancelPlan(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    connect(m_weekly, &QRadioButton::clicked, this, [this] { OnWeekly(); });
    connect(m_daily, &QRadioButton::clicked, this, [this] { OnDaily(); });
    // OK follows the folder field: it is enabled only while the field names an existing directory.
    connect(m_folder, &QLineEdit::textChanged, this, [this] { OnFolderChanged(); });
    // When the traits ask for it, edits to the name run the same folder check.
    if (m_traits.nameChecksOk) connect(m_name, &QLineEdit::textChanged, this, [this] { OnFolderChanged(); });
}

void CDlgRunPlan::SetMode(int mode, int planIndex) {
    m_mode = mode;
    m_planIndex = planIndex;
}

// For example, Sunday (7) gives index 0 and Monday (1) gives index 1.
void CDlgRunPlan::SelectToday() {
    // QDate counts Monday as 1 and Sunday as 7; the list starts on Sunday.
    m_weekdays->setCurrentIndex(QDate::currentDate().dayOfWeek() % 7);
}

// The error_code overload keeps a missing or unreadable path from throwing; such a path just
// counts as no folder.
bool CDlgRunPlan::FolderExists(const std::string& folder) const {
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

// Empties m_pending first; a missing database, a failed read and a user with no plans all count as
// failure.
bool CDlgRunPlan::LoadPlans() {
    m_pending.clear();
    if (m_session.userDb == nullptr) return false;
    return m_session.userDb->LoadPolicies(m_session.userName, m_pending) && !m_pending.empty();
}

// On failure the user is told and the editor closes through NotifyPlanEditorDone, so the caller
// must stop.
bool CDlgRunPlan::LoadPlansOrClose() {
    if (LoadPlans()) return true;
    platform::ShowMessageBox("获得备份列表错误,请稍后再试！", "错误", MessageBoxHost::kIconError);
    NotifyPlanEditorDone();
    return false;
}

// True only when m_planIndex names a plan in m_pending; otherwise the pending plans are dropped
// and the editor closes.
bool CDlgRunPlan::EditedPlanOrClose() {
    if (m_planIndex >= 0 && static_cast<std::size_t>(m_planIndex) < m_pending.size()) return true;
    // No plan stands at the index: nothing is read, the editor closes.
    platform::ShowMessageBox("错误错误底2！", "错误", MessageBoxHost::kIconError);
    m_pending.clear();
    NotifyPlanEditorDone();
    return false;
}

void CDlgRunPlan::InitPlanControls() {
    // The weekday list is rebuilt each time from days 1 to 7, so list index = day - 1, the mapping
    // that ShowPlan and OnSavePlan use.
    m_weekdays->clear();
    for (int day = 1; day <= 7; ++day) m_weekdays->addItem(Q(WeekdayName(day)));
    m_time->setDisplayFormat("HH:mm");
    // A new plan starts as daily on today's weekday, with OK off until an existing folder is
    // given.
    if (m_mode == PLAN_MODE_NEW) {
        SelectToday();
        m_ok->setEnabled(false);
        m_periodFlag = 1;
        m_daily->setChecked(true);
        // A daily plan has no weekday to choose.
        m_weekdays->setEnabled(false);
    } else if (m_mode == PLAN_MODE_EDIT) {
        // Either failure has already closed the editor, so the version limit is not asked for in
        // that case.
        if (!LoadPlansOrClose() || !EditedPlanOrClose()) return;
        ShowPlan(m_pending[static_cast<std::size_t>(m_planIndex)]);
        m_ok->setEnabled(true);
    }
    // The limit is the session's account's, or is asked of the server off
    // the window thread: "…" until the answer comes.
    m_reserve->setText("…");
    m_reserve->setEnabled(false);
    // The job works on a copy of the session and never touches the widget; only the answer
    // callback writes the field.
    const BackupSession session = m_session;
    ui::BackgroundJobs::Instance().Run<int>(
        m_alive, [session] { return session.VersionLimit(); },
        [this](int& limit) { m_reserve->setText(QString::number(limit)); });
}

// A period other than "week" or "day" shows today's weekday and leaves the radio buttons and
// m_periodFlag as they were.
void CDlgRunPlan::ShowPlan(const BackupPolicy& plan) {
    m_name->setText(Q(plan.PolicyName));
    m_folder->setText(Q(plan.folder));
    MapFilterToBoxes(plan.filter);
    if (plan.period == "week") {
        m_periodFlag = 0;
        m_weekly->setChecked(true);
        m_weekdays->setCurrentIndex(plan.day - 1);
    } else {
        SelectToday();
        if (plan.period == "day") {
            m_periodFlag = 1;
            m_daily->setChecked(true);
            m_weekdays->setEnabled(false);
        }
    }
    // stime is kept in seconds since the epoch, both here and in OnSavePlan.
    m_time->setDateTime(QDateTime::fromSecsSinceEpoch(plan.stime));
}

// A box is ticked when every one of its recognised patterns occurs anywhere in the filter. Its
// appended patterns are then cut from a copy of the filter, and whatever no box claims goes to the
// other-types field.
void CDlgRunPlan::MapFilterToBoxes(const std::string& filter) {
    std::string rest = filter;
    for (std::size_t i = 0; i < m_traits.boxes.size(); ++i) {
        const PlanTypeBox& box = m_traits.boxes[i];
        bool all = true;
        for (const std::string& pattern : box.recognised) all = all && filter.find(pattern) != std::string::npos;
        if (!all) continue;
        // Remove each appended pattern with its comma, once.
        std::size_t start = 0;
        while (start < box.appended.size()) {
            const std::size_t comma = box.appended.find(',', start);
            // Each piece keeps its trailing comma; for example, an appended text "a,b," is cut as
            // "a," and then "b,".
            const std::string one = box.appended.substr(start, comma - start + 1);
            const std::size_t at = rest.find(one);
            // Only the first occurrence is removed, and a piece that is not found is passed over.
            if (at != std::string::npos) rest.erase(at, one.size());
            start = comma + 1;
        }
        m_boxes[i]->setChecked(true);
    }
    // An empty remainder leaves the other-types box and field untouched.
    if (!rest.empty()) {
        m_other->setChecked(true);
        m_otherEdit->setText(Q(rest));
    }
}

// Works as the inverse of MapFilterToBoxes: the appended texts of the ticked boxes in box order,
// then the other-types text as typed, with no separator added between them.
std::string CDlgRunPlan::BuildFilter() const {
    std::string filter;
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        if (m_boxes[i]->isChecked()) filter += m_traits.boxes[i].appended;
    if (m_other->isChecked()) filter += S(m_otherEdit->text());
    return filter;
}

void CDlgRunPlan::OnSavePlan() {
    const std::string filter = BuildFilter();
    const std::string name = S(m_name->text());
    // Nothing is queued when the name or the filter is empty, and the editor stays open.
    if (filter.empty() || name.empty()) {
        platform::ShowMessageBox("备份策略名称或类型不能为空", "Tavlo", MessageBoxHost::kIconQuestion);
        return;
    }
    const std::int64_t stime = m_time->dateTime().toSecsSinceEpoch();
    const std::string folder = S(m_folder->text());
    const std::string period = m_periodFlag == 1 ? "day" : "week";
    const int day = m_weekdays->currentIndex() + 1;
    // atoi gives 0 for the "…" placeholder or any non-number, and values below 1 are stored as 0,
    // so a save made before the limit arrives stores 0.
    const int reserve = std::atoi(S(m_reserve->text()).c_str());
    auto fill = [&](BackupPolicy& plan) {
        plan.user = m_session.userName;
        plan.filter = filter;
        plan.folder = folder;
        plan.period = period;
        plan.stime = stime;
        plan.day = day;
        plan.PolicyName = name;
        // The server location is set to the local folder text as well.
        plan.ServerUrl = folder;
        plan.ReserveCount = reserve < 1 ? 0 : reserve;
        plan.PolicyType = m_traits.kind;
    };
    if (m_mode == PLAN_MODE_NEW) {
        BackupPolicy plan;
        fill(plan);
        plan.editState = PLAN_ADDED;
        m_pending.push_back(plan);
    } else if (m_mode == PLAN_MODE_EDIT) {
        // A failed save emptied the pending plans: read them again rather
        // than read past the list.
        if (static_cast<std::size_t>(m_planIndex) >= m_pending.size() && !LoadPlansOrClose()) return;
        if (!EditedPlanOrClose()) return;
        // A copy is edited and appended. The original at the index stays in m_pending in the state
        // it had, and SavePendingPlans does nothing for a PLAN_LOADED plan.
        BackupPolicy plan = m_pending[static_cast<std::size_t>(m_planIndex)];
        fill(plan);
        // Any state other than these two is kept as it is.
        if (plan.editState == PLAN_LOADED) {
            plan.editState = PLAN_MODIFIED;
        } else if (plan.editState == PLAN_ADDED) {
            plan.editState = PLAN_ADDED_MODIFIED;
        }
        m_pending.push_back(plan);
    }
    // A failed save leaves the editor open with m_pending empty, which is why the edit branch
    // above reads the plans again.
    if (SavePendingPlans() == 1) NotifyPlanEditorDone();
}

// Returns 1 when every pending plan was written and 0 at the first failure or a missing database.
// Plans after a failure are not tried, and an empty list gives 1. The pending plans are dropped
// either way.
int CDlgRunPlan::SavePendingPlans() {
    int result = 1;
    for (BackupPolicy& plan : m_pending) {
        if (m_session.userDb == nullptr) {
            result = 0;
            break;
        }
        // The insert refuses a name the user already has, which is the only cause the message
        // names.
        if (plan.editState == PLAN_ADDED || plan.editState == PLAN_ADDED_MODIFIED) {
            if (!m_session.userDb->AddPolicy(plan)) {
                platform::ShowMessageBox("策略名称已存在!", "增加策略", MessageBoxHost::kIconError);
                result = 0;
                break;
            }
        } else if (plan.editState == PLAN_MODIFIED) {
            plan.last = 0;
            // The table's update does not look at names; a name that another
            // plan of the user has is refused here as the insert refuses it.
            if (NameTakenByOther(plan) || !m_session.userDb->UpdatePolicy(plan)) {
                platform::ShowMessageBox("策略名称已存在!", "修改策略", MessageBoxHost::kIconError);
                result = 0;
                break;
            }
        } else if (plan.editState == PLAN_REMOVED) {
            // The delete's result is not looked at, and the loop goes on.
            m_session.userDb->DeletePolicy(plan.id);
        }
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    return result;
}

// A failed read counts as no clash, leaving the decision to UpdatePolicy, and the plan's own id
// never clashes. The database must exist; SavePendingPlans checks it before calling.
bool CDlgRunPlan::NameTakenByOther(const BackupPolicy& plan) const {
    std::vector<BackupPolicy> stored;
    if (!m_session.userDb->LoadPolicies(plan.user, stored)) return false;
    for (const BackupPolicy& other : stored)
        if (other.id != plan.id && other.PolicyName == plan.PolicyName) return true;
    return false;
}

// The picker starts in the current folder only when that folder exists. With the default chooser,
// a cancel returns "", which clears the field and turns OK off.
void CDlgRunPlan::OnBrowseFolder() {
    const std::string current = S(m_folder->text());
    const std::string initial = FolderExists(current) ? current : std::string();
    const std::string chosen =
        m_chooseFolder(this, initial, "请选择一个文件夹，此文件夹下的文件将会被自动备份到存储服务器:");
    m_folder->setText(Q(chosen));
    m_ok->setEnabled(FolderExists(chosen));
}

void CDlgRunPlan::OnFolderChanged() { m_ok->setEnabled(FolderExists(S(m_folder->text()))); }

// OnSavePlan reads m_periodFlag 0 as "week" and 1 as "day"; the weekday list matters only for
// weekly plans, so it is enabled only here.
void CDlgRunPlan::OnWeekly() {
    m_periodFlag = 0;
    m_weekdays->setEnabled(true);
}

void CDlgRunPlan::OnDaily() {
    m_periodFlag = 1;
    m_weekdays->setEnabled(false);
}

// Cancelling writes nothing to the database.
void CDlgRunPlan::OnCancelPlan() { NotifyPlanEditorDone(); }

// Runs the done callback if one is set. Then, when a reload window is registered, it posts that
// window WM_BACKUP_RELOAD with wParam 1.
void CDlgRunPlan::NotifyPlanEditorDone() {
    if (m_done) m_done();
    if (m_reloadWindow != 0) {
        platform::WindowMessage reload;
        reload.msg = WM_BACKUP_RELOAD;
        reload.wParam = 1;
        platform::WindowRegistry::Instance().Post(m_reloadWindow, reload);
    }
}

// Escape, Return and Enter are accepted and dropped, so they do nothing here and never reach
// QWidget's handling; every other key does.
void CDlgRunPlan::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
