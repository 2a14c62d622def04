/*
 * Copies or moves a "|"-separated list of paths into a folder the user chooses inside the sync
 * folder. Run splits the items and shows a folder dialog rooted at the sync folder on the window
 * thread, with copy and move choices. It checks the chosen target against the same rule the
 * dialog's OK uses. The file operation then runs through the background jobs while the caller
 * waits, and its failures are gathered into one warning box. LastReport keeps that report until
 * the next Run clears it.
 */
#include "ui/desktop/SendToPicker.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>

#include "ui/BackgroundJobs.h"
#include "ui/desktop/FolderBrowseDialog.h"
#include "ui/desktop/FolderPicker.h"
#include "ui/MainThreadCall.h"
#include "platform/MessageBox.h"
#include "platform/PathWithin.h"

namespace {

// A lone "/" is kept so the root stays a path, e.g. "/a/b//" becomes "/a/b" and "//" becomes "/".
std::string WithoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

// Trailing slashes are stripped once here so the sync folder compares cleanly with targets from
// the dialog.
SendToPicker::SendToPicker(QWidget* owner, std::string syncFolder, std::string items)
    : m_owner(owner), m_syncFolder(WithoutTrailingSlashes(std::move(syncFolder))), m_items(std::move(items)) {}

std::vector<std::string> SendToPicker::SplitItems(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The loop runs while start <= size so a text ending in "|" is still handled; e.g. "a||b|"
    // yields "a" and "b".
    while (start <= text.size()) {
        std::size_t bar = text.find('|', start);
        std::string item = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!item.empty()) out.push_back(item);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

bool SendToPicker::IsAcceptableTarget(const std::string& folder, const std::string& syncFolder) {
    if (folder.empty() || folder[0] != '/' || syncFolder.empty()) return false;
    if (FolderPicker::IsInsideDataFolder(folder)) return false;
    // Trailing slashes are removed so "/sync/" counts as the sync folder itself.
    return platform::IsSameOrBelow(WithoutTrailingSlashes(folder), syncFolder);
}

std::string SendToPicker::FailureMessage(const platform::FileOperation::Report& report) {
    std::string text;
    for (const auto& item : report.Failures()) text += "\n" + item.source + "：" + item.error;
    // Each failure adds a line "source：error"; with no failures the empty text is returned without
    // the heading.
    return text.empty() ? text : "以下项目未能发送到Tavlo：" + text;
}

bool SendToPicker::Run() {
    std::vector<std::string> items = SplitItems(m_items);
    if (items.empty() || m_syncFolder.empty()) return false;
    // Clears the previous report so a cancelled run leaves no stale outcome behind.
    m_report = {};

    bool chosen = false;
    bool move = false;
    std::string target;
    RunOnMainThread([&] {
        const std::string root = m_syncFolder;
        // Made on the heap: the owner may go while the dialog runs (an exit
        // closes the main window), and takes the dialog with it.
        QPointer<FolderBrowseDialog> dialog = new FolderBrowseDialog(
            m_owner, "发送到Tavlo", [root](const std::string& f) { return IsAcceptableTarget(f, root); });
        dialog->setLabelText(QFileDialog::LookIn, "请选择一个目录：");
        dialog->setDirectory(QString::fromStdString(m_syncFolder));
        dialog->setSidebarUrls({QUrl::fromLocalFile(QString::fromStdString(m_syncFolder))});

        // Copy or move, copy checked each time the dialog opens.
        auto* copyButton = new QRadioButton("复制", dialog);
        auto* moveButton = new QRadioButton("移动", dialog);
        copyButton->setObjectName(QString::number(kCopyButtonId));
        moveButton->setObjectName(QString::number(kMoveButtonId));
        copyButton->setChecked(true);
        for (QRadioButton* b : {copyButton, moveButton}) b->setFixedSize(60, 20);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* row = new QHBoxLayout;
            row->addWidget(copyButton);
            row->addWidget(moveButton);
            row->addStretch();
            grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
        }
        // A raw pointer for the timers: they use the dialog as their context, so they are dropped
        // with it and never fire on a freed one.
        FolderBrowseDialog* shown = dialog;
        if (m_shown) QTimer::singleShot(0, shown, [this, shown] { m_shown(shown); });
        QTimer::singleShot(0, shown, [shown] {
            shown->raise();
            shown->activateWindow();
        });
        const int result = dialog->exec();
        // The owner went meanwhile, and the dialog with it: nothing is sent.
        if (!dialog) return;
        if (result == QDialog::Accepted) {
            target = dialog->CurrentFolder();
            move = moveButton->isChecked();
            // The target is checked again so no transfer starts into a folder outside the sync
            // folder.
            chosen = IsAcceptableTarget(target, root);
        }
        // Deleted here rather than left to the owner, so each run frees its own dialog.
        delete dialog.data();
    });
    if (!chosen) return false;

    auto kind = move ? platform::FileOperation::Kind::Move : platform::FileOperation::Kind::Copy;
    // A send-to of many files takes a while: it runs off the window thread.
    m_report = ui::BackgroundJobs::Instance().RunAndWait<platform::FileOperation::Report>(
        [&] { return platform::FileOperation::Run(kind, items, target); }, m_owner);
    std::string failures = FailureMessage(m_report);
    // A message box appears only when something failed; the run still returns true.
    if (!failures.empty())
        platform::ShowMessageBox(failures, "发送到Tavlo",
                                 platform::MessageBoxHost::kOk | platform::MessageBoxHost::kIconWarning);
    return true;
}
