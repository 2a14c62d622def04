/*
 * Lays out a RichText's runs as placed text and image pieces inside a box, then paints them.
 * Layouter walks the runs in order and keeps a pen position, nested bold and link counts, and a
 * list of lines; it places each piece at the pen with a provisional top of zero. Finish makes
 * every line at least one font line high, applies the style's alignment and centres each piece in
 * its line. Paint lays the text out again on every call and draws the pieces clipped to the box,
 * loading each image again through the same loader.
 */
#include "MarkupRenderer.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace ui {

namespace {

// Left-to-right pieces that share one row; top is absolute, and height is the tallest piece placed
// so far.
struct Line {
    std::vector<MarkupItem> items;
    int top = 0;
    int height = 0;
    int width = 0;  // right edge of the last item, from the box's left
};

// Holds references to the style and the loader, so both must outlive it; Layout keeps them alive
// for the whole pass.
class Layouter {
public:
    Layouter(const QRect& box, const MarkupStyle& style, const MarkupRenderer::ImageLoader& load)
        : box_(box), style_(style), load_(load) {
        // There is always a current line, so lines_.back() is valid from here on.
        StartLine(box.top());
    }

    void Run(const TextRun& run) {
        switch (run.kind) {
        case TextRun::Kind::Text: AddText(QString::fromStdString(run.text)); break;
        // Space only moves the pen: it never wraps, and a trailing space does not count in the
        // line's width for alignment.
        case TextRun::Kind::Space: x_ += run.amount; break;
        case TextRun::Kind::Skip:
            skipped_ = true;
            // {y n} on an empty line moves that line down; after placed pieces it opens a new line
            // n pixels below the current one.
            if (lines_.back().items.empty()) lines_.back().top += run.amount;
            else StartLine(LineBottom() + run.amount);
            break;
        case TextRun::Kind::Image: AddImage(run); break;
        case TextRun::Kind::Bold: ++bold_; break;
        // The counts nest, and a stray end tag cannot push them below zero.
        case TextRun::Kind::EndBold: bold_ = std::max(0, bold_ - 1); break;
        case TextRun::Kind::Link: ++link_; break;
        case TextRun::Kind::EndLink: link_ = std::max(0, link_ - 1); break;
        case TextRun::Kind::NewLine: StartLine(LineBottom()); break;
        }
    }

    std::vector<MarkupItem> Finish() {
        const int lineHeight = QFontMetrics(style_.font).height();
        // An empty line, or one holding only small images, still takes a full font line.
        for (auto& line : lines_) line.height = std::max(line.height, lineHeight);
        // Vertical alignment of the whole block, unless the text placed its
        // lines itself with {y n}.
        int dy = 0;
        if (!skipped_) {
            int used = LineBottom() - box_.top();
            // For example, a box 100 high with 40 pixels used gives dy 30 when centred and 60 when
            // aligned to the bottom.
            if (style_.align & Qt::AlignVCenter) dy = (box_.height() - used) / 2;
            else if (style_.align & Qt::AlignBottom) dy = box_.height() - used;
        }
        std::vector<MarkupItem> out;
        for (auto& line : lines_) {
            int dx = 0;
            if (style_.align & Qt::AlignHCenter) dx = (box_.width() - line.width) / 2;
            else if (style_.align & Qt::AlignRight) dx = box_.width() - line.width;
            for (auto& item : line.items) {
                int top = line.top + dy + (line.height - item.rect.height()) / 2;
                item.rect.moveTo(item.rect.left() + dx, top);
                out.push_back(std::move(item));
            }
        }
        return out;
    }

private:
    // The bottom of the current line is at least one font height below its top, so {n} on an empty
    // line still moves down one line.
    int LineBottom() const { return lines_.back().top + std::max(lines_.back().height, FontHeight()); }
    int FontHeight() const { return QFontMetrics(style_.font).height(); }

    void StartLine(int top) {
        Line line;
        line.top = top;
        lines_.push_back(std::move(line));
        x_ = 0;
    }

    QFont CurrentFont() const {
        QFont f = style_.font;
        if (bold_ > 0) f.setBold(true);
        if (link_ > 0) f.setUnderline(true);
        return f;
    }

    void Place(MarkupItem item, int width, int height) {
        // The left edge is already absolute; the top is set in Finish, once line heights are
        // known.
        item.rect = QRect(box_.left() + x_, 0, width, height);
        Line& line = lines_.back();
        line.items.push_back(std::move(item));
        x_ += width;
        line.width = std::max(line.width, x_);
        line.height = std::max(line.height, height);
    }

    void AddImage(const TextRun& run) {
        QPixmap pix = load_ ? load_(run.text) : QPixmap();
        // The image is a strip of side-by-side parts: a 96-pixel-wide image in 3 parts gives each
        // part 32 pixels. A missing image takes no room.
        int w = pix.isNull() ? 0 : pix.width() / run.parts;
        int h = pix.isNull() ? 0 : pix.height();
        // It wraps before the image only when the line already holds something, so an image wider
        // than the box sits alone on its line.
        if (style_.wrap && x_ > 0 && x_ + w > box_.width()) StartLine(LineBottom());
        MarkupItem item;
        item.kind = MarkupItem::Kind::Image;
        item.image = run.text;
        item.parts = run.parts;
        item.index = run.index;
        item.link = link_ > 0;
        Place(std::move(item), w, h);
    }

    void AddText(QString text) {
        QFont font = CurrentFont();
        QFontMetrics fm(font);
        while (!text.isEmpty()) {
            int room = box_.width() - x_;
            int take = text.size();
            // Without wrapping, the whole text goes in as one piece, and the clip in Paint cuts
            // off whatever overflows.
            if (style_.wrap && fm.horizontalAdvance(text) > room) {
                take = FittingLength(fm, text, room);
                if (take == 0) {
                    if (x_ > 0) {
                        StartLine(LineBottom());
                        // Retries the same text on a fresh line with the full width.
                        continue;
                    }
                    take = 1;  // not even one character fits: place it anyway
                    if (text.size() > 1 && text[0].isHighSurrogate()) take = 2;
                } else if (take < text.size()) {
                    // Prefer a break after a blank, when the piece has one.
                    int blank = text.left(take).lastIndexOf(' ');
                    // A blank at index 0 is not used, so the piece always holds at least one
                    // character; the blank stays at the end of the piece.
                    if (blank > 0) take = blank + 1;
                }
            }
            QString piece = text.left(take);
            text.remove(0, take);
            MarkupItem item;
            item.kind = MarkupItem::Kind::Text;
            item.text = piece;
            item.bold = bold_ > 0;
            item.link = link_ > 0;
            Place(std::move(item), fm.horizontalAdvance(piece), fm.height());
            // Every piece after a break starts a new line, so one long text can fill several
            // lines.
            if (!text.isEmpty()) StartLine(LineBottom());
        }
    }

    // The longest prefix that fits in room pixels, never splitting a
    // surrogate pair.
    static int FittingLength(const QFontMetrics& fm, const QString& text, int room) {
        int lo = 0, hi = text.size();
        while (lo < hi) {
            // Rounding up makes lo move whenever the test passes, so the search always ends; each
            // step measures one prefix.
            int mid = (lo + hi + 1) / 2;
            if (fm.horizontalAdvance(text.left(mid)) <= room) lo = mid;
            else hi = mid - 1;
        }
        if (lo > 0 && lo < text.size() && text[lo - 1].isHighSurrogate()) --lo;
        return lo;
    }

    QRect box_;
    const MarkupStyle& style_;
    const MarkupRenderer::ImageLoader& load_;
    std::vector<Line> lines_;
    // Pen position from the line's left edge, in pixels.
    int x_ = 0;
    int bold_ = 0;
    int link_ = 0;
    // Set by any {y n}; it turns off vertical alignment.
    bool skipped_ = false;
};

}  // namespace

std::vector<MarkupItem> MarkupRenderer::Layout(const RichText& text, const QRect& box, const MarkupStyle& style,
                                               const ImageLoader& loadImage) {
    Layouter layouter(box, style, loadImage);
    for (const auto& run : text.Runs()) layouter.Run(run);
    return layouter.Finish();
}

void MarkupRenderer::Paint(QPainter& painter, const RichText& text, const QRect& box, const MarkupStyle& style,
                           const ImageLoader& loadImage) {
    auto items = Layout(text, box, style, loadImage);
    painter.save();
    // The clip is intersected with any clip the caller set; save and restore give the caller back
    // its clip, font and pen.
    painter.setClipRect(box, Qt::IntersectClip);
    for (const auto& item : items) {
        if (item.kind == MarkupItem::Kind::Image) {
            QPixmap pix = loadImage ? loadImage(item.image) : QPixmap();
            if (pix.isNull()) continue;
            int w = pix.width() / item.parts;
            // Draws only the chosen part of the strip: with 3 parts of 32 pixels, index 2 takes
            // source x 64.
            painter.drawPixmap(item.rect, pix, QRect(w * item.index, 0, w, pix.height()));
            continue;
        }
        QFont f = style.font;
        // Bold or underline in the style's own font stays on for every piece.
        f.setBold(item.bold || style.font.bold());
        f.setUnderline(item.link || style.font.underline());
        painter.setFont(f);
        painter.setPen(item.link ? style.linkColor : style.color);
        QFontMetrics fm(f);
        // Drawn as one plain string: no markup and no mnemonics are read.
        painter.drawText(QPoint(item.rect.left(), item.rect.top() + fm.ascent()), item.text);
    }
    painter.restore();
}

}  // namespace ui
