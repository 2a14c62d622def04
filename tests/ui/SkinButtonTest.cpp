/*
 * Renders skinned Qt widgets and reads their pixels back to check what each one draws. Covers the
 * image button with its hover and disabled looks, the colour-described CButtonUI, the image check
 * box, a button whose images are missing, and SkinnedWindow's background, cut corners and body
 * dragging. Input goes through WidgetInput's helpers, which deliver events to the top-level window
 * so Qt routes them as real clicks. Each test writes its own solid-colour PNGs into a fresh temp
 * folder.
 */
#include "ui/SkinButton.h"
#include "ui/CButtonUI.h"
#include "ui/SkinCheckBox.h"
#include "ui/SkinnedWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "WidgetInput.h"
#include "support/TempDir.h"
#include "ui/SkinImage.h"

using tavlo::test::Click;
using tavlo::test::MoveTo;
using tavlo::test::Press;
using tavlo::test::Release;
using tavlo::test::TempDir;

namespace {

// The skin image cache is cleared before each test, so images loaded by an earlier test are not
// reused.
class SkinWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override { ui::SkinImage::ClearCache(); }

    // Writes a single-colour PNG of the given size into the temp folder and returns its full path.
    std::string Image(const std::string& name, QSize size, QColor color) {
        QImage img(size, QImage::Format_ARGB32);
        img.fill(color);
        EXPECT_TRUE(img.save(QString::fromStdString(dir.file(name))));
        return dir.file(name);
    }

    // Reads one pixel from the widget's current rendering.
    static QColor At(QWidget* w, QPoint p) { return w->grab().toImage().pixelColor(p); }

    TempDir dir;
};

TEST_F(SkinWidgetsTest, AButtonShowsItsOverImageUnderTheMouseAndFadesWhenDisabled) {
    QWidget window;
    window.resize(200, 100);
    auto* button = new ui::SkinButton(QString(), &window);
    // Images are given as normal then over, and sizeHint takes the image size.
    button->SetImages(Image("normal.png", {40, 20}, Qt::red), Image("over.png", {40, 20}, Qt::green));
    button->setGeometry(10, 10, 40, 20);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(button->sizeHint(), QSize(40, 20));
    EXPECT_EQ(At(button, {2, 2}), QColor(Qt::red));
    // A move with no buttons held is a hover, which switches the button to its over image.
    MoveTo(button, {5, 5});
    QApplication::processEvents();
    EXPECT_EQ(At(button, {2, 2}), QColor(Qt::green));
    Click(button);
    EXPECT_EQ(clicks, 1);

    button->setEnabled(false);
    const QColor faded = At(button, {2, 2});
    EXPECT_NE(faded, QColor(Qt::red));  // half the window's own colour shows through
    // Red still outweighs green, so the faded face is the normal image rather than the over image.
    EXPECT_GT(faded.red(), faded.green());
    // A disabled button ignores the click, so the count stays at one.
    Click(button);
    EXPECT_EQ(clicks, 1);
}

// A described button's coloured face fades when it is disabled (a held
// window's OK button must not look clickable).
TEST_F(SkinWidgetsTest, ADescribedButtonsColouredFaceFadesWhenDisabled) {
    QWidget window;
    window.resize(200, 100);
    window.setStyleSheet("background: white");
    window.setAutoFillBackground(true);
    auto* button = new ui::CButtonUI;
    button->setParent(&window);
    // The colour is ARGB: alpha FF, then RGB 2F 6F B5, which the next pixel check expects exactly.
    button->ApplyAttributeList("bkcolor=\"#FF2F6FB5\"");
    button->setGeometry(10, 10, 40, 20);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(At(&window, {12, 12}), QColor(0x2F, 0x6F, 0xB5));
    button->setEnabled(false);
    QApplication::processEvents();
    const QColor faded = At(&window, {12, 12});
    EXPECT_NE(faded, QColor(0x2F, 0x6F, 0xB5));
    // Blending towards white lifts red from 0x2F to more than 0x5F.
    EXPECT_GT(faded.red(), 0x2F + 0x30);  // the white behind shows through
}

TEST_F(SkinWidgetsTest, ACheckBoxShowsItsStateImageAndFlipsOnAClickOnItsText) {
    QWidget window;
    window.resize(200, 100);
    auto* box = new ui::SkinCheckBox(QStringLiteral("remember"), &window);
    // The first image is for checked and the second for unchecked, so an unchecked box shows
    // yellow.
    box->SetImages(Image("on.png", {14, 14}, Qt::blue), Image("off.png", {14, 14}, Qt::yellow));
    box->setGeometry(10, 10, 150, 22);
    window.show();
    QApplication::processEvents();

    // The 14-pixel image sits at the left edge, centred in the 22-pixel height, so (7, 11) is its
    // middle.
    EXPECT_EQ(At(box, {7, 11}), QColor(Qt::yellow));
    Click(box, {120, 11});  // far out on its text, where a plain check box's hit area ends
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(At(box, {7, 11}), QColor(Qt::blue));
    Click(box, {7, 11});
    EXPECT_FALSE(box->isChecked());
}

// Paths that name no file must still leave a button that renders and counts clicks.
TEST_F(SkinWidgetsTest, AMissingImageLeavesAWorkingPlainButton) {
    QWidget window;
    auto* button = new ui::SkinButton(QStringLiteral("OK"), &window);
    button->SetImages(dir.file("none.png"), dir.file("none2.png"));
    button->setGeometry(0, 0, 60, 24);
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(button->grab().isNull());
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    Click(button);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SkinWidgetsTest, ASkinnedWindowDrawsItsImageCutsItsCornersAndMovesWhenItsBodyIsDragged) {
    QWidget window;
    // SkinnedWindow makes its parent frameless, sizes it to the given 200 x 100 and paints the
    // image over it.
    new ui::SkinnedWindow(&window, Image("bk.png", {200, 100}, Qt::cyan), QSize(200, 100));
    auto* button = new ui::SkinButton(QStringLiteral("b"), &window);
    button->setGeometry(150, 70, 40, 20);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    window.move(100, 100);
    window.show();
    QApplication::processEvents();

    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.size(), QSize(200, 100));
    EXPECT_EQ(At(&window, {50, 50}), QColor(Qt::cyan));
    // The mask drops the top-left corner pixel but keeps the middle of the top edge.
    EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(window.mask().contains(QPoint(100, 0)));

    // A press on the body drags the window (the window follows the mouse
    // where no window manager moves it).
    const QPoint start = window.pos();
    Press(&window, {20, 20});
    // The move carries LeftButton in buttons, so it counts as a drag.
    tavlo::test::SendMouse(&window, QEvent::MouseMove, {50, 35}, Qt::NoButton, Qt::LeftButton);
    Release(&window, {50, 35});
    QApplication::processEvents();
    // The window moves by the mouse's offset: (50 - 20, 35 - 15) = (30, 15).
    EXPECT_EQ(window.pos(), start + QPoint(30, 15));
    // A press on a control is that control's.
    Click(button);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
