/*
 * Checks that RichText keeps markup written by the program apart from names appended as plain
 * text. It then checks MarkupRenderer::Layout's placement of spaces, line offsets, image strip
 * parts and wrapped text, and that Paint draws a plain text exactly as QPainter::drawText does.
 * Layout returns MarkupItems that carry a kind, a rect, a text and an image index. The expected
 * rectangles are computed from QFontMetrics of the same 12-pixel font. Strip is the image loader,
 * and only one file name resolves in it.
 */
#include "ui/MarkupRenderer.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "ui/RichText.h"

using ui::MarkupItem;
using ui::MarkupRenderer;
using ui::MarkupStyle;
using ui::RichText;

namespace {

// Markup accepts both brace and angle forms, so <x 6> is described as [x 6]. Break tags show as
// [n] but leave nothing in PlainText, and an appended name is never parsed in either form.
TEST(RichText, MarkupIsReadOnlyFromTheProgramsOwnTexts) {
    struct Case {
        const char* markup;  // written by the program
        const char* name;    // from outside: always plain
        const char* described;
        const char* plain;
    } cases[] = {
        {"{x 4}{i nodeHead.png}{x 4}", "a{b}c", "[x 4][i nodeHead.png][x 4]a{b}c", "a{b}c"},
        {"{y 40}", "<b>bold</b>.txt", "[y 40]<b>bold</b>.txt", "<b>bold</b>.txt"},
        {"<x 6><x 24><a><i tree_expand.png 2 1></a>", "{x 10}", "[x 6][x 24][a][i tree_expand.png 2 1][/a]{x 10}",
         "{x 10}"},
        {"{x 10}{i skins/images/fold.png}{x 2}", "{i ../../x.png}<n>",
         "[x 10][i skins/images/fold.png][x 2]{i ../../x.png}<n>", "{i ../../x.png}<n>"},
        {"", "}{<>", "}{<>", "}{<>"},
        {"{x 2}\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D", "", "[x 2]\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D",
         "\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D"},
        {"{x 4}{x 4}{b}Cloud{/b}", "", "[x 4][x 4][b]Cloud[/b]", "Cloud"},
        // What the markup does not know stays text.
        {"{foo}{x four}{x 4", "", "{foo}{x four}{x 4", "{foo}{x four}{x 4"},
        {"{i a.png 2 5}{i}{b x}", "", "{i a.png 2 5}{i}{b x}", "{i a.png 2 5}{i}{b x}"},
        {"a<n>b{n}c", "", "a[n]b[n]c", "abc"},
    };
    for (const auto& c : cases) {
        RichText t = RichText::Markup(c.markup);
        t.AppendPlain(c.name);
        EXPECT_EQ(t.Describe(), c.described) << c.markup << " + " << c.name;
        EXPECT_EQ(t.PlainText(), c.plain) << c.markup << " + " << c.name;
        // A plain text is one text run whatever it holds.
        RichText p = RichText::Plain(c.name);
        EXPECT_EQ(p.PlainText(), c.name);
        // At most one run, because an empty name gives none.
        EXPECT_LE(p.Runs().size(), 1u);
    }
}

// A fixed pixel size keeps the measured widths and heights independent of the screen. By default
// the text is left and top aligned and does not wrap.
MarkupStyle Style(Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop, bool wrap = false) {
    MarkupStyle s;
    s.font = QFont();
    s.font.setPixelSize(12);
    s.align = align;
    s.wrap = wrap;
    return s;
}

// Image loader for Layout: only "strip.png" resolves, to a 32x16 red pixmap. Any other name gives
// a null pixmap.
QPixmap Strip(const std::string& file) {
    if (file != "strip.png") return {};
    QPixmap p(32, 16);
    p.fill(Qt::red);
    return p;
}

// Joins only the text items, so wrapped pieces can be compared with the whole name.
QString TextOf(const std::vector<MarkupItem>& items) {
    QString s;
    for (const auto& i : items)
        if (i.kind == MarkupItem::Kind::Text) s += i.text;
    return s;
}

TEST(MarkupRenderer, PlacesSpacesSkipsAndImageParts) {
    const QRect box(10, 5, 300, 61);
    RichText t = RichText::Markup("{y 40}{x 10}{i strip.png 2 1}{x 3}");
    t.AppendPlain("a{x 99}b");
    auto items = MarkupRenderer::Layout(t, box, Style(Qt::AlignCenter), Strip);
    // The spaces {y 40}, {x 10} and {x 3} make no items, which leaves the image and one text run.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, MarkupItem::Kind::Image);
    // {i strip.png 2 1} splits the 32-wide strip into 2 parts and picks part 1, so the width is 32
    // / 2 = 16.
    EXPECT_EQ(items[0].rect.width(), 16);  // one of two parts
    EXPECT_EQ(items[0].index, 1);
    EXPECT_EQ(items[1].text, "a{x 99}b");
    // {y n} places the line itself: no vertical centring, 40 px down; the
    // text is centred on the line that the taller image sets.
    const int textHeight = QFontMetrics(Style().font).height();
    // The line starts at 5 + 40 = 45, and the shorter of the image and the text is centred on the
    // taller. For a text height of 14, the image top is 45 and the text top is 45 + 1 = 46.
    EXPECT_EQ(items[0].rect.top(), box.top() + 40 + std::max(0, textHeight - 16) / 2);
    EXPECT_EQ(items[1].rect.top(), box.top() + 40 + std::max(0, 16 - textHeight) / 2);
    // Horizontal centring of the whole line (10 + 16 + 3 + text).
    int textWidth = QFontMetrics(Style().font).horizontalAdvance("a{x 99}b");
    int lineWidth = 10 + 16 + 3 + textWidth;
    // For a text width of 50 the line is 79 wide, so the image sits at 10 + (300 - 79) / 2 + 10 =
    // 130.
    EXPECT_EQ(items[0].rect.left(), box.left() + (box.width() - lineWidth) / 2 + 10);
    // right() + 1 is the image's exclusive right edge, and the {x 3} gap follows it.
    EXPECT_EQ(items[1].rect.left(), items[0].rect.right() + 1 + 3);
}

TEST(MarkupRenderer, WrapsLongNamesWithoutLosingACharacter) {
    // The name has no blank, so wrapping must break inside it, and its tag-like parts stay
    // literal.
    const std::string name = "{report}<2024>{x 1}{i a.png}{b}very-long-name-without-any-blank.txt";
    RichText t = RichText::Markup("{x 2}");
    t.AppendPlain(name);
    const QRect box(0, 0, 90, 200);
    auto items = MarkupRenderer::Layout(t, box, Style(Qt::AlignLeft | Qt::AlignTop, true), {});
    EXPECT_GT(items.size(), 2u);
    EXPECT_EQ(TextOf(items).toStdString(), name);
    for (const auto& i : items) {
        // Every piece stays inside the 90-pixel-wide box.
        EXPECT_LE(i.rect.right(), box.right()) << i.text.toStdString();
        EXPECT_GE(i.rect.left(), box.left());
    }
    // Without wrapping it stays one line.
    auto one = MarkupRenderer::Layout(t, box, Style(), {});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text.toStdString(), name);
}

TEST(MarkupRenderer, ANameIsDrawnExactlyAsPlainTextIsDrawn) {
    // Each name holds something that markup could read. Drawn through RichText::Plain, none of it
    // may take effect.
    const char* names[] = {"a{b}c", "<b>x</b>", "{i fold.png}", "{x 40}&amp;<y 3>"};
    for (const char* name : names) {
        QImage viaRenderer(240, 30, QImage::Format_ARGB32);
        viaRenderer.fill(Qt::white);
        {
            QPainter p(&viaRenderer);
            MarkupRenderer::Paint(p, RichText::Plain(name), viaRenderer.rect(), Style(), {});
        }
        QImage direct(240, 30, QImage::Format_ARGB32);
        direct.fill(Qt::white);
        {
            QPainter p(&direct);
            p.setFont(Style().font);
            p.setPen(Qt::black);
            // The baseline at the ascent puts the text top at y 0, which matches top-left
            // alignment. The two images must then be equal pixel for pixel.
            p.drawText(QPoint(0, QFontMetrics(Style().font).ascent()), QString::fromUtf8(name));
        }
        EXPECT_EQ(viaRenderer, direct) << name;
    }
}

}  // namespace
