/*
 * Gives every skinned control its common state: rich text, colours, border, background image,
 * fixed size, padding and floating position. Each can be set directly or from named string
 * attributes, read by the parsing helpers at the top of the file. Setters that change only the
 * look repaint the control, while those that change size or placement ask the enclosing container
 * to lay out again. Painting runs as layered steps that subclasses override. Notifications and
 * timers go through the paint manager given by SetManager, and that manager is told when the
 * control is destroyed.
 */
#include "CControlUI.h"

#include <QPainter>
#include <QWheelEvent>
#include <charconv>
#include <vector>

#include "ui/CContainerUI.h"
#include "ui/CPaintManagerUI.h"
#include "ui/SkinImage.h"

namespace ui {

namespace {

// Splits the text at commas and parses each piece. An empty string or a trailing comma still
// yields a piece, which gets ParseInt's fallback; "1,2," gives three values.
std::vector<int> Ints(std::string_view s) {
    std::vector<int> out;
    size_t i = 0;
    while (i <= s.size()) {
        size_t comma = s.find(',', i);
        if (comma == std::string_view::npos) comma = s.size();
        out.push_back(ParseInt(s.substr(i, comma - i)));
        i = comma + 1;
    }
    return out;
}

Qt::Alignment ParseAlign(std::string_view v, Qt::Alignment current) {
    // Only the words found in the text change anything, so "vcenter" keeps the current horizontal
    // alignment. When several words match, right wins over center and left, and bottom wins over
    // vcenter and top.
    Qt::Alignment h = current & Qt::AlignHorizontal_Mask;
    Qt::Alignment vert = current & Qt::AlignVertical_Mask;
    if (v.find("left") != std::string_view::npos) h = Qt::AlignLeft;
    if (v.find("center") != std::string_view::npos && v.find("vcenter") == std::string_view::npos) h = Qt::AlignHCenter;
    if (v.find("right") != std::string_view::npos) h = Qt::AlignRight;
    if (v.find("top") != std::string_view::npos) vert = Qt::AlignTop;
    if (v.find("vcenter") != std::string_view::npos) vert = Qt::AlignVCenter;
    if (v.find("bottom") != std::string_view::npos) vert = Qt::AlignBottom;
    return h | vert;
}

}  // namespace

int ParseInt(std::string_view text, int fallback) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole trimmed text must be a number: "12px", an empty string or a value that overflows
    // int all give the fallback. A leading minus sign is accepted.
    return ec == std::errc() && p == text.data() + text.size() ? v : fallback;
}

QColor ParseColor(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc() || p != text.data() + text.size()) return {};
    // Six hex digits are read as RGB and made opaque, so "#FF0000" is solid red. Any other length
    // is used as ARGB as it stands. An empty string, a non-hex character or more than eight digits
    // gives an invalid colour.
    if (text.size() == 6) v |= 0xFF000000u;
    return QColor::fromRgba(v);
}

QRect ParseRect(std::string_view text) {
    auto v = Ints(text);
    if (v.size() != 4) return {};
    // The third and fourth values are an exclusive right and bottom, so "10,20,110,70" gives a
    // rectangle at (10,20) that is 100 wide and 50 high.
    return QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
}

QMargins ParseMargins(std::string_view text) {
    auto v = Ints(text);
    if (v.size() != 4) return {};
    return QMargins(v[0], v[1], v[2], v[3]);
}

QSize ParseSize(std::string_view text) {
    auto v = Ints(text);
    if (v.size() != 2) return {};
    return QSize(v[0], v[1]);
}

// Any other text, including "True" or "yes", is false.
bool ParseBool(std::string_view text) { return text == "true" || text == "1"; }

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
    // The manager keeps its own records of controls, so it is told when this one is destroyed.
    if (m_manager) m_manager->ForgetControl(this);
}

void CControlUI::SetText(std::string_view plain) { SetRichText(RichText::Plain(plain)); }

void CControlUI::SetRichText(const RichText& text) {
    m_text = text;
    update();
}

void CControlUI::SetVisible(bool visible) {
    if (m_visible == visible) return;
    m_visible = visible;
    // A control not yet in a window only keeps the flag: shown on its own it
    // would become a desktop window.
    if (parentWidget()) setVisible(visible);
    NeedParentUpdate();
}

void CControlUI::SetEnabled(bool enabled) {
    setEnabled(enabled);
    update();
}

void CControlUI::SetBkImage(std::string_view image) {
    m_bkImage = std::string(image);
    update();
}

void CControlUI::SetBkColor(QColor color) {
    m_bkColor = color;
    update();
}

void CControlUI::SetBorderColor(QColor color) {
    m_borderColor = color;
    update();
}

void CControlUI::SetBorderSize(int size) {
    m_borderSize = size;
    update();
}

void CControlUI::SetTextColor(QColor color) {
    m_textColor = color;
    update();
}

void CControlUI::SetDisabledTextColor(QColor color) {
    m_disabledTextColor = color;
    update();
}

void CControlUI::SetTextAlign(Qt::Alignment align) {
    m_textAlign = align;
    update();
}

void CControlUI::SetToolTip(std::string_view tip) { setToolTip(QString::fromStdString(std::string(tip))); }

void CControlUI::SetFixedWidth(int cx) {
    m_fixedWidth = std::max(0, cx);
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
    m_fixedHeight = std::max(0, cy);
    NeedParentUpdate();
}

void CControlUI::SetFloat(bool floating) {
    m_float = floating;
    NeedParentUpdate();
}

void CControlUI::SetPos(const QRect& pos) {
    m_floatPos = pos;
    // A size taken from the position fills the fixed size only when none is set, so "pos" with
    // "10,20,110,70" and no width gives a fixed width of 100.
    if (pos.width() > 0 && m_fixedWidth == 0) m_fixedWidth = pos.width();
    if (pos.height() > 0 && m_fixedHeight == 0) m_fixedHeight = pos.height();
    NeedParentUpdate();
}

void CControlUI::SetPadding(const QMargins& padding) {
    m_padding = padding;
    NeedParentUpdate();
}

QPoint CControlUI::ToWindow(QPoint local) const { return mapTo(window(), local); }

QRect CControlUI::GetPos() const { return QRect(ToWindow(QPoint(0, 0)), size()); }

void CControlUI::NeedParentUpdate() {
    if (auto* parent = dynamic_cast<CContainerUI*>(GetParent())) parent->NeedUpdate();
}

CControlUI* CControlUI::GetParent() const {
    // Plain Qt widgets between two controls, such as a list's scrolled body, are skipped on the
    // way up.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* c = dynamic_cast<CControlUI*>(w)) return c;
    return nullptr;
}

void CControlUI::SetManager(CPaintManagerUI* manager) { m_manager = manager; }

CControlUI* CControlUI::FindSubControl(std::string_view name) { return m_name == name ? this : nullptr; }

void CControlUI::DoEvent(TEventUI& event) { event.handled = false; }

void CControlUI::SendNotify(std::string_view type, WPARAM wParam, LPARAM lParam, QPoint ptMouse) {
    if (m_manager) m_manager->SendNotify(this, type, wParam, lParam, ptMouse);
}

void CControlUI::SetAttribute(std::string_view name, std::string_view value) {
    if (name == "name") SetName(value);
    else if (name == "text") SetText(value);
    else if (name == "markup") SetRichText(RichText::Markup(value));
    else if (name == "tooltip") SetToolTip(value);
    else if (name == "userdata") SetUserData(value);
    else if (name == "visible") SetVisible(ParseBool(value));
    else if (name == "enabled") SetEnabled(ParseBool(value));
    else if (name == "float") SetFloat(ParseBool(value));
    else if (name == "pos") SetPos(ParseRect(value));
    else if (name == "width") SetFixedWidth(ParseInt(value));
    else if (name == "height") SetFixedHeight(ParseInt(value));
    else if (name == "padding") SetPadding(ParseMargins(value));
    else if (name == "bkcolor") SetBkColor(ParseColor(value));
    else if (name == "bkimage") SetBkImage(value);
    else if (name == "bordercolor") SetBorderColor(ParseColor(value));
    else if (name == "bordersize") SetBorderSize(ParseInt(value));
    else if (name == "textcolor") SetTextColor(ParseColor(value));
    else if (name == "disabledtextcolor") SetDisabledTextColor(ParseColor(value));
    else if (name == "align" || name == "valign") SetTextAlign(ParseAlign(value, m_textAlign));
    else if (name == "textpadding") m_textPadding = ParseMargins(value);
    else if (name == "wordwrap" || name == "multiline") m_wrap = ParseBool(value);
    else if (name == "fontsize") {
        QFont f = font();
        // A missing or unparsable size falls back to 12 pixels, and values below 1 become 1.
        f.setPixelSize(std::max(1, ParseInt(value, 12)));
        setFont(f);
    } else if (name == "bold") {
        QFont f = font();
        f.setBold(ParseBool(value));
        setFont(f);
    }
}

void CControlUI::ApplyAttributeList(std::string_view list) {
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n')) ++i;
        size_t eq = list.find('=', i);
        // Reads pairs of the form name="value", for example width="40" text="OK". Parsing stops at
        // the first pair without '=' or without a pair of quotes, so everything after it is
        // ignored. A value cannot contain a quote.
        if (eq == std::string_view::npos) break;
        std::string_view name = list.substr(i, eq - i);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        size_t open = eq + 1;
        while (open < list.size() && list[open] == ' ') ++open;
        if (open >= list.size() || list[open] != '"') break;
        size_t close = list.find('"', open + 1);
        if (close == std::string_view::npos) break;
        SetAttribute(name, list.substr(open + 1, close - open - 1));
        i = close + 1;
    }
}

void CControlUI::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The layers are drawn from back to front, so the border is drawn last, on top of the text and
    // the images.
    PaintBkColor(painter);
    PaintBkImage(painter);
    PaintStatusImage(painter);
    PaintText(painter);
    PaintBorder(painter);
}

void CControlUI::wheelEvent(QWheelEvent* event) {
    TEventUI e;
    e.Type = UIEVENT_SCROLLWHEEL;
    e.pSender = this;
    e.ptMouse = ToWindow(event->position().toPoint());
    e.wheelDelta = event->angleDelta().y();
    // The base DoEvent clears handled. An ignored wheel event is passed on by Qt to the parent
    // widget, so scrolling reaches an enclosing list.
    e.handled = true;
    DoEvent(e);
    if (e.handled) event->accept();
    else event->ignore();
}

void CControlUI::PaintBkColor(QPainter& painter) {
    if (m_bkColor.isValid() && m_bkColor.alpha() > 0) painter.fillRect(rect(), m_bkColor);
}

void CControlUI::PaintBkImage(QPainter& painter) {
    if (!m_bkImage.empty()) DrawImage(painter, m_bkImage);
}

void CControlUI::PaintStatusImage(QPainter&) {}

MarkupStyle CControlUI::TextStyle() const {
    MarkupStyle style;
    style.font = font();
    style.color = isEnabled() ? m_textColor : m_disabledTextColor;
    style.align = m_textAlign;
    style.wrap = m_wrap;
    return style;
}

void CControlUI::PaintRichText(QPainter& painter, const RichText& text, const QRect& box) const {
    MarkupRenderer::Paint(painter, text, box, TextStyle(), [](const std::string& file) {
        return SkinImage::Load(file, CPaintManagerUI::GetResourcePath());
    });
}

int CControlUI::TextExtent() const {
    if (m_text.empty()) return 0;
    MarkupStyle style = TextStyle();
    style.wrap = false;
    style.align = Qt::AlignLeft | Qt::AlignVCenter;
    // Measures the text as one line: it is laid out left aligned without wrapping in a box 1<<20
    // pixels wide, and the rightmost item edge plus the left and right text padding is the width.
    const QRect box(0, 0, 1 << 20, std::max(height(), 1));
    int right = 0;
    for (const MarkupItem& item : MarkupRenderer::Layout(m_text, box, style, [](const std::string& file) {
             return SkinImage::Load(file, CPaintManagerUI::GetResourcePath());
         }))
        right = std::max(right, item.rect.right() + 1);
    return right + m_textPadding.left() + m_textPadding.right();
}

void CControlUI::PaintText(QPainter& painter) {
    if (!m_text.empty()) PaintRichText(painter, m_text, TextRect());
}

void CControlUI::PaintBorder(QPainter& painter) {
    if (m_borderSize <= 0 || !m_borderColor.isValid() || m_borderColor.alpha() == 0) return;
    QPen pen(m_borderColor);
    pen.setWidth(m_borderSize);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so the rectangle is pulled in by half its width. A size
    // of 4 draws at an inset of 2 on every side; a size of 3 uses an inset of 1 at the top and
    // left and 2 at the right and bottom.
    int half = m_borderSize / 2;
    painter.drawRect(
        rect().adjusted(half, half, -half - (m_borderSize % 2 ? 1 : 0), -half - (m_borderSize % 2 ? 1 : 0)));
}

bool CControlUI::DrawImage(QPainter& painter, std::string_view spec, const QRect& dest) {
    // A null destination means the whole control. The result tells callers such as
    // PaintStatusImage whether the image was drawn.
    return SkinImage::Draw(painter, dest.isNull() ? rect() : dest, spec, CPaintManagerUI::GetResourcePath());
}

}  // namespace ui
