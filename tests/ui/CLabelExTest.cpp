#include "ui/CLabelEx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "WidgetInput.h"
#include "support/TempDir.h"
#include "ui/LoadFileToStream.h"

using Shown = ui::CLabelEx::Shown;
using tavlo::test::MoveTo;
using tavlo::test::Press;
using tavlo::test::Release;
using tavlo::test::TempDir;

namespace {

// A dialog with a yellow background image and one label at (20, 10) whose
// images are red (normal), green (over) and blue (down), each with a
// transparent left half so the background shows through.
class LabelExFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WriteImage("bg.png", QSize(200, 100), Qt::yellow, false);
        WriteImage("normal.png", QSize(40, 20), Qt::red, true);
        WriteImage("over.png", QSize(40, 20), Qt::green, true);
        WriteImage("down.png", QSize(40, 20), Qt::blue, true);
        dialog.resize(200, 100);
        label = new ui::CLabelEx(&dialog);
        label->setGeometry(20, 10, 40, 20);
        label->OpenImageFile(&dialog, dir.file("bg.png"));
        auto normal = ui::LoadFileToStream(dir.file("normal.png"));
        auto over = ui::LoadFileToStream(dir.file("over.png"));
        auto down = ui::LoadFileToStream(dir.file("down.png"));
        label->SetNormalImage(normal.get());
        label->SetHoverImage(over.get());
        label->SetDownImage(down.get());
        QObject::connect(label, &ui::CLabelEx::clicked, [this] { ++clicks; });
        dialog.show();
        QApplication::processEvents();
    }

    void WriteImage(const std::string& name, QSize size, QColor color, bool transparentLeft) {
        QImage img(size, QImage::Format_ARGB32);
        img.fill(color);
        if (transparentLeft) {
            QPainter p(&img);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(0, 0, size.width() / 2, size.height(), Qt::transparent);
        }
        ASSERT_TRUE(img.save(QString::fromStdString(dir.file(name))));
    }

    // The colours the label shows now: left half, right half.
    std::pair<QColor, QColor> Shows() {
        QImage shot = label->grab().toImage();
        return {shot.pixelColor(5, 10), shot.pixelColor(35, 10)};
    }

    void Leave() {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(label, &leave);
    }

    TempDir dir;
    QWidget dialog;
    ui::CLabelEx* label = nullptr;
    int clicks = 0;
};

TEST_F(LabelExFixture, HoverShowsTheOverImageAndLeaveTheNormalOne) {
    EXPECT_EQ(label->CurrentImage(), Shown::Normal);
    EXPECT_EQ(Shows(), std::make_pair(QColor(Qt::yellow), QColor(Qt::red)));  // background under the clear half
    MoveTo(label, QPoint(5, 5));
    EXPECT_TRUE(label->IsOver());
    EXPECT_TRUE(label->IsTracking());
    EXPECT_EQ(Shows(), std::make_pair(QColor(Qt::yellow), QColor(Qt::green)));
    Leave();
    EXPECT_FALSE(label->IsOver());
    EXPECT_FALSE(label->IsTracking());
    EXPECT_EQ(label->CurrentImage(), Shown::Normal);
}

TEST_F(LabelExFixture, PressAndReleaseOnOnePixelShowsTheDownImageUntilLeave) {
    MoveTo(label, QPoint(7, 7));
    Press(label, QPoint(7, 7));
    EXPECT_EQ(clicks, 1);  // the press is reported, as a notifying static does
    Release(label, QPoint(7, 7));
    EXPECT_TRUE(label->IsClicked());
    EXPECT_EQ(Shows().second, QColor(Qt::blue));
    // Moving on inside keeps it: the hover notice comes once per tracking.
    MoveTo(label, QPoint(30, 12));
    EXPECT_EQ(label->CurrentImage(), Shown::Down);
    Leave();
    EXPECT_FALSE(label->IsClicked());
    EXPECT_EQ(label->CurrentImage(), Shown::Normal);
    // Coming back starts a new tracking: over, not clicked.
    MoveTo(label, QPoint(3, 3));
    EXPECT_EQ(label->CurrentImage(), Shown::Over);
}

TEST_F(LabelExFixture, AReleaseOnePixelAwayOrOutsideIsNoClick) {
    MoveTo(label, QPoint(7, 7));
    Press(label, QPoint(7, 7));
    Release(label, QPoint(8, 7));
    EXPECT_FALSE(label->IsClicked());
    EXPECT_EQ(label->CurrentImage(), Shown::Over);
    Press(label, QPoint(7, 7));
    Release(label, QPoint(70, 50));  // outside the label: the mouse has left it
    EXPECT_FALSE(label->IsClicked());
    EXPECT_EQ(label->CurrentImage(), Shown::Normal);
    MoveTo(label, QPoint(7, 7));
    // With clicks switched off the same pixel changes nothing either.
    label->SetClickEnabled(false);
    Press(label, QPoint(7, 7));
    Release(label, QPoint(7, 7));
    EXPECT_FALSE(label->IsClicked());
}

TEST_F(LabelExFixture, TheFlagsKeepTheOverLookAfterLeaving) {
    label->SetDropOverOnLeave(false);
    MoveTo(label, QPoint(5, 5));
    Leave();
    EXPECT_TRUE(label->IsOver());
    EXPECT_EQ(label->CurrentImage(), Shown::Over);

    // Without leave tracking the leave is not noticed at all: tracking stays on.
    ui::CLabelEx other(&dialog);
    other.setGeometry(100, 10, 40, 20);
    other.show();
    auto over = ui::LoadFileToStream(dir.file("over.png"));
    other.SetHoverImage(over.get());
    other.SetTrackLeave(false);
    MoveTo(&other, QPoint(5, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&other, &leave);
    EXPECT_TRUE(other.IsTracking());
    EXPECT_TRUE(other.IsOver());
}

TEST_F(LabelExFixture, BadFilesAndAreasLeaveTheStateWithoutAnImage) {
    EXPECT_EQ(ui::LoadFileToStream(dir.file("missing.png")), nullptr);
    EXPECT_EQ(ui::LoadFileToStream(dir.path().string()), nullptr);  // a folder is no image file

    // A null stream changes nothing.
    label->SetNormalImage(nullptr);
    EXPECT_EQ(label->CurrentImage(), Shown::Normal);

    // An area inside the image is taken; one outside it leaves no image.
    auto normal = ui::LoadFileToStream(dir.file("normal.png"));
    label->SetNormalImage(normal.get(), QRect(20, 0, 20, 20));
    EXPECT_EQ(Shows().first, QColor(Qt::red));  // the opaque half, now at the left
    label->SetNormalImage(normal.get(), QRect(30, 0, 20, 20));
    EXPECT_EQ(label->CurrentImage(), Shown::None);

    // Bytes that are no image: no image for that state.
    ASSERT_TRUE(tavlo::test::WriteFile(dir.file("junk.png"), "not a picture"));
    auto junk = ui::LoadFileToStream(dir.file("junk.png"));
    ASSERT_NE(junk, nullptr);
    label->SetHoverImage(junk.get());
    MoveTo(label, QPoint(5, 5));
    EXPECT_EQ(label->CurrentImage(), Shown::None);
}

}  // namespace
