#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/RichText.h"

class QPainter;

namespace ui {

// How a rich text is set: font, colours, alignment, wrapping.
struct MarkupStyle {
    QFont font;
    QColor color = Qt::black;
    QColor linkColor = QColor(0x1a, 0x5f, 0xb4);
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    bool wrap = false;  // break lines at the box's width (else one line, clipped)
};

// One placed piece of a laid-out rich text.
struct MarkupItem {
    enum class Kind { Text, Image };
    Kind kind = Kind::Text;
    QRect rect;
    QString text;       // Text
    bool bold = false;  // Text
    bool link = false;
    std::string image;  // Image: file name
    int parts = 1;
    int index = 0;
};

// Lays out and draws a RichText. Text runs are drawn as text, never read
// again as markup, so what a plain run holds is what the user sees.
class MarkupRenderer {
public:
    using ImageLoader = std::function<QPixmap(const std::string& file)>;

    static std::vector<MarkupItem> Layout(const RichText& text, const QRect& box, const MarkupStyle& style,
                                          const ImageLoader& loadImage);

    static void Paint(QPainter& painter, const RichText& text, const QRect& box, const MarkupStyle& style,
                      const ImageLoader& loadImage);
};

}  // namespace ui
