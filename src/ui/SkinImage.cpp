/*
 * Parses skin image specs, loads image files through a process-wide cache keyed by resolved path,
 * and draws them, with optional fading and nine-part stretching. Draw chains the three steps: it
 * parses the spec, loads the file, then paints the source rectangle into the destination.
 * ClearCache drops every entry, remembered misses included, so later loads read the files again.
 */
#include "SkinImage.h"

#include <QHash>
#include <algorithm>
#include <QPainter>
#include <QString>

#include "ui/CControlUI.h"
#include "ui/SkinFolders.h"

namespace ui {

namespace {

// A function-local static, built on first use and shared by every caller in the process.
QHash<QString, QPixmap>& Cache() {
    static QHash<QString, QPixmap> cache;
    return cache;
}

}  // namespace

SkinImage SkinImage::Parse(std::string_view spec) {
    SkinImage img;
    // With no quote anywhere, the whole spec is the file name.
    if (spec.find('\'') == std::string_view::npos) {
        img.file = std::string(spec);
        return img;
    }
    size_t i = 0;
    while (i < spec.size()) {
        size_t eq = spec.find('=', i);
        // Parsing stops at the first key without a quoted value and keeps what it has read so far.
        if (eq == std::string_view::npos) break;
        std::string_view key = spec.substr(i, eq - i);
        while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        size_t open = spec.find('\'', eq);
        if (open == std::string_view::npos) break;
        size_t close = spec.find('\'', open + 1);
        if (close == std::string_view::npos) break;
        std::string_view value = spec.substr(open + 1, close - open - 1);
        if (key == "file") {
            img.file = std::string(value);
        } else if (key == "source") {
            img.source = ParseRect(value);
        } else if (key == "corner") {
            img.corner = ParseMargins(value);
        } else if (key == "fade") {
            // A fade value holding a comma is ignored; any other value is clamped, so "300"
            // becomes 255.
            if (value.find(',') == std::string_view::npos) img.fade = std::clamp(ParseInt(value), 0, 255);
        }
        i = close + 1;
    }
    return img;
}

QPixmap SkinImage::Load(std::string_view name, std::string_view baseFolder) {
    if (name.empty()) return {};
    QString path = QString::fromStdString(ResolveSkinFile(name, baseFolder));
    auto& cache = Cache();
    auto it = cache.find(path);
    if (it != cache.end()) return it.value();
    QPixmap pix(path);
    cache.insert(path, pix);  // a miss is remembered too, until ClearCache
    return pix;
}

bool SkinImage::Draw(QPainter& painter, const QRect& dest, std::string_view spec, std::string_view baseFolder) {
    if (spec.empty() || dest.isEmpty()) return false;
    SkinImage img = Parse(spec);
    QPixmap pix = Load(img.file, baseFolder);
    if (pix.isNull()) return false;
    // The source is cut down to the pixmap's bounds; a source wholly outside it draws nothing.
    QRect src = img.source.isNull() ? pix.rect() : img.source.intersected(pix.rect());
    if (src.isEmpty()) return false;
    painter.save();
    // Multiplies the painter's opacity: fade 128 at full opacity gives about 0.5.
    painter.setOpacity(painter.opacity() * img.fade / 255.0);
    const QMargins& c = img.corner;
    if (c.isNull()) {
        painter.drawPixmap(dest, pix, src);
    } else {
        // Nine parts: corners unscaled, edges stretched one way, middle both.
        const int sx[4] = {src.left(), src.left() + c.left(), src.right() + 1 - c.right(), src.right() + 1};
        // Each array lists edges, the last one past the right or bottom: a 30-pixel source with
        // corners of 4 gives 0, 4, 26, 30, and a 100-pixel destination gives 0, 4, 96, 100, so the
        // middle column stretches from 22 to 92 pixels.
        const int sy[4] = {src.top(), src.top() + c.top(), src.bottom() + 1 - c.bottom(), src.bottom() + 1};
        const int dx[4] = {dest.left(), dest.left() + c.left(), dest.right() + 1 - c.right(), dest.right() + 1};
        const int dy[4] = {dest.top(), dest.top() + c.top(), dest.bottom() + 1 - c.bottom(), dest.bottom() + 1};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
                QRect d(QPoint(dx[col], dy[row]), QPoint(dx[col + 1] - 1, dy[row + 1] - 1));
                // Zero-size parts, such as those from a corner of 0, come out invalid and are
                // skipped.
                if (s.isValid() && d.isValid()) painter.drawPixmap(d, pix, s);
            }
    }
    painter.restore();
    return true;
}

void SkinImage::ClearCache() { Cache().clear(); }

}  // namespace ui
