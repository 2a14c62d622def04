/*
 * Checks how skin file names resolve to paths and how skin image descriptions are parsed and
 * drawn. Names starting with "skins" look first among the installed skins and then in the data
 * folder's "skins"; other relative names are joined to the given base. SkinImage::Parse reads a
 * bare file name or key='value' attributes, and Draw paints the image into a rectangle with its
 * corners unscaled.
 */
#include "ui/SkinFolders.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <filesystem>

#include "platform/ProgramFolders.h"
#include "support/TempDir.h"
#include "ui/SkinImage.h"

namespace fs = std::filesystem;

namespace {

TEST(SkinFolders, NamesResolveBelowTheSkinsTheDataFolderOrTheBase) {
    const std::string root = ui::SkinRoot();
    ASSERT_TRUE(fs::is_directory(root)) << root;
    // InstancePath ends with a separator, since "skins" is appended directly.
    EXPECT_EQ(ui::InstancePath() + "skins", root);

    // The windows' own spelling, with backslashes, names an installed image.
    std::string start = ui::ResolveSkinFile("skins\\skinsAll\\menu-itemStart.png", "");
    EXPECT_EQ(start, root + "/skinsAll/menu-itemStart.png");
    EXPECT_TRUE(fs::is_regular_file(start));

    // An image a window made itself is found in the data folder's "skins".
    std::string cached = platform::DataFolder() + "/skins/images/pdf.png";
    fs::create_directories(fs::path(cached).parent_path());
    ASSERT_TRUE(tavlo::test::WriteFile(cached, "x"));
    EXPECT_EQ(ui::ResolveSkinFile("skins\\images\\pdf.png", ""), cached);
    // Installed images come first; a name found nowhere points at the skins.
    EXPECT_EQ(ui::ResolveSkinFile("skins/images/none.png", ""), root + "/images/none.png");

    // A relative name is joined to the base with one slash, whether or not the base ends in one.
    // An absolute name is returned unchanged, and an empty name stays empty.
    EXPECT_EQ(ui::ResolveSkinFile("list_item.png", "/a/b"), "/a/b/list_item.png");
    EXPECT_EQ(ui::ResolveSkinFile("list_item.png", "/a/b/"), "/a/b/list_item.png");
    EXPECT_EQ(ui::ResolveSkinFile("/abs/x.png", "/a/b"), "/abs/x.png");
    EXPECT_EQ(ui::ResolveSkinFile("", "/a/b"), "");
}

TEST(SkinImage, ReadsTheImageAttributes) {
    ui::SkinImage plain = ui::SkinImage::Parse("list_item.png");
    EXPECT_EQ(plain.file, "list_item.png");
    // A bare file name gets full opacity, 255.
    EXPECT_EQ(plain.fade, 255);

    ui::SkinImage img = ui::SkinImage::Parse("file='tree_top.png' corner='2,1,2,1' fade='100' source='0,0,20,10'");
    EXPECT_EQ(img.file, "tree_top.png");
    EXPECT_EQ(img.corner, QMargins(2, 1, 2, 1));
    EXPECT_EQ(img.fade, 100);
    EXPECT_EQ(img.source, QRect(0, 0, 20, 10));
}

TEST(SkinImage, DrawsTheCornersUnscaled) {
    tavlo::test::TempDir dir;
    // 6 x 6: a red 2-pixel frame around a green middle.
    QImage src(6, 6, QImage::Format_ARGB32);
    src.fill(Qt::red);
    {
        QPainter p(&src);
        p.fillRect(2, 2, 2, 2, Qt::green);
    }
    ASSERT_TRUE(src.save(QString::fromStdString(dir.file("frame.png"))));
    QImage out(40, 20, QImage::Format_ARGB32);
    out.fill(Qt::white);
    {
        QPainter p(&out);
        // With 2-pixel corners on a 40 x 20 target, the corners are copied as they are, the edges
        // stretch along one axis only and the green middle fills the rest.
        EXPECT_TRUE(ui::SkinImage::Draw(p, out.rect(), "file='frame.png' corner='2,2,2,2'", dir.path().string()));
        // An image that cannot be found makes Draw return false.
        EXPECT_FALSE(ui::SkinImage::Draw(p, out.rect(), "missing.png", dir.path().string()));
    }
    EXPECT_EQ(out.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(38, 18), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(20, 10), QColor(Qt::green));
    EXPECT_EQ(out.pixelColor(20, 1), QColor(Qt::red));  // the edge stretched, still 2 px
    EXPECT_EQ(out.pixelColor(20, 2), QColor(Qt::green));
}

}  // namespace
