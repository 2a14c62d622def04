/*
 * Checks the Qt message box host and platform::ShowMessageBox: plain-text content, icon, button
 * names and answers, a width large enough for the title, the program's icon, showing a box for a
 * worker thread, choosing the owner window, and the answers when no host is set. Each test arms
 * PressWhenShown first and then calls Show, which blocks in the box's modal loop. The timer runs
 * inside that loop, finds the box, checks it and clicks the button with the given object name, and
 * that click decides what Show returns. Tests that install a host with SetMessageBoxHost reset it
 * to nullptr before the host goes away.
 */
#include "ui/desktop/QtMessageBoxHost.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <functional>
#include <thread>

#include "ToolkitTestWindow.h"
#include "ui/MainThreadCall.h"
#include "ui/desktop/ProgramIcon.h"

namespace {

using Host = platform::MessageBoxHost;

// Waits on the window thread for a message box, checks it and presses the
// button with the given id.
void PressWhenShown(const char* buttonId, std::function<void(QMessageBox*)> check) {
    // The timer has no parent and polls every 10 ms. It stops and deletes itself at the first box
    // it finds, so it checks and presses one box only.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, buttonId, check] {
        // Until the box is up, the active modal widget is missing or is not a QMessageBox, and the
        // tick does nothing.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        check(box);
        auto* button = box->findChild<QAbstractButton*>(buttonId);
        // Inside a lambda, ASSERT only returns from the lambda, not from the test.
        ASSERT_NE(button, nullptr) << buttonId;
        button->click();
    });
    timer->start(10);
}

TEST(QtMessageBoxHost, ShowsThePlainTextCaptionAndButtonsAndReturnsTheAnswer) {
    QtMessageBoxHost host;
    PressWhenShown("7", [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Tavlo企业网盘");
        // The tags stay in the text because the box uses Qt::PlainText.
        EXPECT_EQ(box->text(), "确认是否退出 <b>a{b}c</b>");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        ASSERT_NE(box->findChild<QAbstractButton*>("6"), nullptr);
        EXPECT_EQ(box->findChild<QAbstractButton*>("6")->text(), "是");
        EXPECT_EQ(box->findChild<QAbstractButton*>("7")->text(), "否");
    });
    // The button named "7" is the No button, so Show returns kIdNo.
    EXPECT_EQ(host.Show("确认是否退出 <b>a{b}c</b>", "Tavlo企业网盘", Host::kYesNo | Host::kIconQuestion), Host::kIdNo);
}

// A box is wide enough for its title in the title bar, the program's icon
// beside it, however short its text.
TEST(QtMessageBoxHost, ABoxIsAsWideAsItsTitleNeedsAndShowsTheProgramsIcon) {
    // Boxes take the application icon, which is cleared again at the end so that later tests see
    // none.
    ASSERT_TRUE(ui::InstallProgramIcon(128));
    QtMessageBoxHost host;
    const struct {
        const char* text;
        const char* caption;
    } cases[] = {
        {"网络故障", "Tavlo"},
        {"用户名或密码错误", "Tavlo"},
        {"x", "Tavlo企业网盘 服务器IP地址设置"},
    };
    for (const auto& c : cases) {
        int width = 0, needed = 0;
        bool icon = false;
        PressWhenShown("1", [&](QMessageBox* box) {
            QFont bold = box->font();
            bold.setBold(true);
            QString title = box->windowTitle();
            // The expected title is the box title followed by the application display name, unless
            // the two are equal or the display name is empty. It is measured in the box's font
            // made bold, plus kTitleBarAllowance.
            if (title != QGuiApplication::applicationDisplayName() &&
                !QGuiApplication::applicationDisplayName().isEmpty())
                title += QString::fromUtf8(" \u2014 ") + QGuiApplication::applicationDisplayName();
            needed = QFontMetrics(bold).horizontalAdvance(title) + QtMessageBoxHost::kTitleBarAllowance;
            width = box->width();
            icon = !box->windowIcon().isNull();
        });
        // Flags 0 give a plain OK box, pressed through the button named "1".
        EXPECT_EQ(host.Show(c.text, c.caption, 0), Host::kIdOk);
        EXPECT_GE(width, needed) << c.text;
        EXPECT_TRUE(icon) << c.text;
    }
    QApplication::setWindowIcon(QIcon());
}

TEST(QtMessageBoxHost, AWorkerThreadGetsItsBoxShownOnTheWindowThread) {
    QtMessageBoxHost host;
    platform::SetMessageBoxHost(&host);
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    std::atomic<bool> shownOnMainThread{false};
    PressWhenShown("1", [&](QMessageBox* box) {
        // The check runs in the modal loop's thread, which must be the main thread even though the
        // worker made the call.
        shownOnMainThread = IsMainThread();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
    });
    std::thread worker([&] {
        answer = platform::ShowMessageBox("登录失败", "Tavlo", Host::kOkCancel | Host::kIconWarning);
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    // Reset so that later tests run without a host.
    platform::SetMessageBoxHost(nullptr);
    EXPECT_EQ(answer.load(), Host::kIdOk);
    EXPECT_TRUE(shownOnMainThread.load());
}

// A box stays above the window it belongs to: the owner named, else the
// window the user is in. Without an owner the desktop may put it, and the
// window it came from, behind another of the program's windows.
TEST(QtMessageBoxHost, ABoxIsOwnedByTheWindowNamedElseByTheActiveWindow) {
    QtMessageBoxHost host;
    platform::SetMessageBoxHost(&host);
    tavlo::test::ToolkitTestWindow named;
    ASSERT_NE(named.Create(0, "named owner", 0, 0), 0u);
    named.ShowWindow(true, false);
    QWidget active;
    active.setWindowTitle("active window");
    active.resize(200, 100);
    active.show();

    struct Case {
        platform::WindowId owner;
        QWidget* expected;
    } cases[] = {{named.GetHWND(), named.GetWidget()}, {0, &active}};
    for (const Case& c : cases) {
        // Every case starts with active as the active window. The first case shows that a named
        // owner takes precedence, and the second, with owner 0, falls back to the active window.
        active.activateWindow();
        ASSERT_TRUE(tavlo::test::ProcessUntil([&] { return QApplication::activeWindow() == &active; }));
        QWidget* parent = nullptr;
        QWindow* transientFor = nullptr;
        PressWhenShown("1", [&](QMessageBox* box) {
            parent = box->parentWidget();
            // transientParent is the QWindow the box is kept above.
            transientFor = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        });
        EXPECT_EQ(platform::ShowMessageBox(c.owner, "已保存", "Tavlo", Host::kOk), Host::kIdOk);
        EXPECT_EQ(parent, c.expected) << c.expected->windowTitle().toStdString();
        ASSERT_NE(transientFor, nullptr);
        EXPECT_EQ(transientFor, c.expected->windowHandle());
    }
    platform::SetMessageBoxHost(nullptr);
    named.Close();
    // Waits until the window is gone before named is destroyed.
    tavlo::test::ProcessUntil([&] { return named.GetHWND() == 0; });
}

TEST(QtMessageBoxHost, ABoxWithoutAHostAnswersAsClosed) {
    platform::SetMessageBoxHost(nullptr);
    // Without a host, each call gives the answer a closed box would give: Cancel for OK/Cancel, No
    // for Yes/No, and OK for the default buttons.
    EXPECT_EQ(platform::ShowMessageBox("x", "y", Host::kOkCancel), Host::kIdCancel);
    EXPECT_EQ(platform::ShowMessageBox("x", "y", Host::kYesNo), Host::kIdNo);
    EXPECT_EQ(platform::ShowMessageBox("x", "y"), Host::kIdOk);
}

}  // namespace
