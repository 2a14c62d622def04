#pragma once

#include <QMargins>
#include <QPixmap>
#include <QRect>
#include <string>
#include <string_view>

class QPainter;

namespace ui {

// An image as the description files and the windows name it: a file name
// alone ("list_item.png"), or attributes in single quotes:
// "file='tree_top.png' source='0,0,20,20' corner='2,1,2,1' fade='100'".
// source picks an area (left, top, right, bottom) of the file; corner keeps
// those margins unscaled while the middle stretches; fade is the opacity
// (0 to 255).
struct SkinImage {
    std::string file;
    QRect source;  // null: the whole file
    QMargins corner;
    int fade = 255;

    static SkinImage Parse(std::string_view spec);

    // Loads (with a cache of decoded files, main thread only) the file the
    // name stands for below baseFolder; a null pixmap when it is missing or
    // cannot be decoded.
    static QPixmap Load(std::string_view name, std::string_view baseFolder);

    // Draws the image spec into dest; false when there is nothing to draw.
    static bool Draw(QPainter& painter, const QRect& dest, std::string_view spec, std::string_view baseFolder);

    // Forgets the decoded files (after a window wrote a new image).
    static void ClearCache();
};

}  // namespace ui
