/*
 * Draws the rows of a CDlgUITaskShowRows, painting only those that fall in the exposed area, with
 * a child vertical scroll bar whose value is the pixel offset of the view into the rows. Callers
 * that change the rows call RowsChanged after adding, removing or clearing them, and RowChanged
 * after one row's values change. Wheel events from the ui event system and from Qt both move the
 * bar. A tool tip over the name column shows the whole file name.
 */
#include "app/tasks/CDlgUITaskShowList.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "ui/CPaintManagerUI.h"
#include "ui/SkinImage.h"

namespace {

// Column rectangles within a row (left, top, width, height).
const QRect kIcon(13, 20, 13, 13);
// The separators at x 40, 251 and 442 split the 510-pixel row into the icon, name, progress/speed
// and time columns; the time box runs from 451 to 510, the row's right edge.
const QRect kSeparators[] = {QRect(40, 0, 1, 61), QRect(251, 0, 1, 61), QRect(442, 0, 1, 61)};
const QRect kName(41, 0, 210, 61);
const QRect kProgress(252 + 27, 9, 130, 13);
const QRect kSpeed(252, 26, 190, 24);
const QRect kTime(443 + 8, 16, 59, 31);

// Converted by length, so every byte of the string is read as UTF-8.
QString ToQt(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Returns false when the skin image cannot be drawn, which lets callers fall back to a plain fill.
bool DrawSkin(QPainter& painter, const QRect& dest, const std::string& image) {
    return ui::SkinImage::Draw(painter, dest, image, ui::CPaintManagerUI::GetResourcePath());
}

}  // namespace

// One wheel step is a third of a row (61 / 3 = 20 pixels). The bar stays hidden until the rows are
// taller than the control. Any scroll repaints the whole view, because every row's rectangle
// depends on the bar's value.
CDlgUITaskShowList::CDlgUITaskShowList() : m_bar(new QScrollBar(Qt::Vertical, this)) {
    m_bar->setSingleStep(kRowHeight / 3);
    m_bar->setPageStep(kRowHeight * 4);
    m_bar->hide();
    connect(m_bar, &QScrollBar::valueChanged, this, [this](int) { update(); });
    m_bkColor = QColor(0xFF, 0xFF, 0xFF);
}

void CDlgUITaskShowList::RowsChanged() {
    UpdateScrollRange();
    update();
}

// A row scrolled out of view needs no repaint here, since the next scroll repaints the view
// anyway.
void CDlgUITaskShowList::RowChanged(std::size_t index) {
    QRect r = RowRect(index);
    if (r.intersects(rect())) update(r);
}

QRect CDlgUITaskShowList::RowRect(std::size_t index) const {
    // Content y minus scroll offset: with row 3 and a scroll of 100, the top is 3 * 61 - 100 = 83.
    return QRect(0, static_cast<int>(index) * kRowHeight - m_bar->value(), std::max(kRowWidth, width()), kRowHeight);
}

int CDlgUITaskShowList::ScrollPos() const { return m_bar->value(); }

void CDlgUITaskShowList::SetScrollPos(int pos) { m_bar->setValue(pos); }

void CDlgUITaskShowList::UpdateScrollRange() {
    // Computed in long long so that count times 61 cannot overflow int. For 10 rows the total is
    // 610; at a height of 400 the maximum is 210, while 5 rows (305) give 0 and hide the bar.
    const long long total = static_cast<long long>(m_rows.Count()) * kRowHeight;
    const int maximum = static_cast<int>(std::max<long long>(0, std::min<long long>(total - height(), INT32_MAX)));
    m_bar->setRange(0, maximum);
    m_bar->setPageStep(std::max(1, height()));
    m_bar->setVisible(maximum > 0);
}

void CDlgUITaskShowList::resizeEvent(QResizeEvent*) {
    // The bar sits at its preferred width along the right edge, and the range is redone because
    // its maximum depends on the height.
    const int w = m_bar->sizeHint().width();
    m_bar->setGeometry(width() - w, 0, w, height());
    UpdateScrollRange();
}

void CDlgUITaskShowList::DoEvent(ui::TEventUI& event) {
    if (event.Type != ui::UIEVENT_SCROLLWHEEL) return CControlUI::DoEvent(event);
    // A wheel notch reports 120, so each notch scrolls one row: 120 gives -61 and -240 gives +122.
    // QScrollBar clamps the value to its range.
    m_bar->setValue(m_bar->value() - event.wheelDelta * kRowHeight / 120);
    event.handled = true;
}

void CDlgUITaskShowList::wheelEvent(QWheelEvent* event) {
    m_bar->setValue(m_bar->value() - event->angleDelta().y() * kRowHeight / 120);
    event->accept();
}

QString CDlgUITaskShowList::ShownName(const QFontMetrics& metrics, const QString& name, int* flags) {
    // Inset 4 pixels on each side and 2 at the top and bottom, giving a 202 × 57 box. The wrapped
    // bounding rectangle must fit in both directions for the name to be shown whole.
    const QRect nameBox = kName.adjusted(4, 2, -4, -2);
    *flags = Qt::AlignCenter | Qt::TextWordWrap;
    const QRect wrapped = metrics.boundingRect(nameBox, *flags, name);
    if (wrapped.height() <= nameBox.height() && wrapped.width() <= nameBox.width()) return name;
    // Too long for the column (or one word wider than it): one line,
    // shortened in the middle so both ends and the extension stay.
    *flags = Qt::AlignCenter | Qt::TextSingleLine;
    return ElidedName(metrics, name, nameBox.width());
}

QString CDlgUITaskShowList::ElidedName(const QFontMetrics& metrics, const QString& name, int width) {
    if (metrics.horizontalAdvance(name) <= width) return name;
    // The extension: after the last dot, short, and not the whole name (a
    // name that begins with its only dot has none).
    const qsizetype dot = name.lastIndexOf('.');
    // For "report.final.pdf" the last dot is at 12 and 16 - 12 = 4 characters, so ".pdf" is kept.
    // A dot at 0, or a tail longer than 10 characters, gives no extension.
    const QString extension = dot > 0 && name.size() - dot <= 10 ? name.mid(dot) : QString();
    const int room = width - metrics.horizontalAdvance(extension);
    // Without an extension, or when the width left over cannot hold three characters and an
    // ellipsis, the whole name is shortened in the middle instead.
    if (extension.isEmpty() || room < metrics.horizontalAdvance(name.left(3) + QChar(0x2026)))
        return metrics.elidedText(name, Qt::ElideMiddle, width);
    return metrics.elidedText(name.left(dot), Qt::ElideMiddle, room) + extension;
}

bool CDlgUITaskShowList::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return CControlUI::event(event);
    // Over a file name, the whole name.
    const QPoint at = static_cast<QHelpEvent*>(event)->pos();
    const int y = at.y() + m_bar->value();
    // The pointer is turned into content coordinates; a negative y yields Count(), which matches
    // no row.
    const std::size_t index = y >= 0 ? static_cast<std::size_t>(y / kRowHeight) : m_rows.Count();
    if (index < m_rows.Count() && at.x() >= kName.left() && at.x() <= kName.right()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), ToQt(m_rows.At(index).fileName), this,
                           RowRect(index));
    } else {
        QToolTip::hideText();
        // Returning true even here stops the base class from showing a tip of its own.
        event->ignore();
    }
    return true;
}

void CDlgUITaskShowList::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.fillRect(event->rect(), m_bkColor);
    painter.setFont(font());
    // Also needed because Count() - 1 below would wrap when there are no rows.
    if (m_rows.Count() == 0) return;
    const int top = m_bar->value() + event->rect().top();
    const int bottom = m_bar->value() + event->rect().bottom();
    // With a scroll of 100 and an exposed area from 0 to 399, the content spans 100 to 499, so
    // rows 1 to 8 are painted.
    const std::size_t first = static_cast<std::size_t>(std::max(0, top / kRowHeight));
    const std::size_t last = std::min(m_rows.Count() - 1, static_cast<std::size_t>(std::max(0, bottom / kRowHeight)));
    for (std::size_t i = first; i <= last && i < m_rows.Count(); ++i) PaintRow(painter, m_rows.At(i), RowRect(i));
}

void CDlgUITaskShowList::PaintRow(QPainter& painter, const CDlgUITaskShowRows::Row& row, const QRect& r) {
    painter.save();
    // After the translate, the column rectangles are relative to the row's top left.
    painter.translate(r.topLeft());
    // Rows are at least 510 wide; a wider list gives the room to the last
    // column, so the row's background and line reach the scroll bar.
    const int rowWidth = std::max(kRowWidth, width() - (m_bar->isVisible() ? m_bar->width() : 0));
    const QRect whole(0, 0, rowWidth, kRowHeight);
    if (!DrawSkin(painter, whole, "list_item.png")) painter.fillRect(whole, Qt::white);
    for (const QRect& sep : kSeparators) DrawSkin(painter, sep, "list_header_sep.png");

    if (!row.stateIcon.empty()) {
        // The white fill keeps the row background from showing through the icon's transparent
        // pixels.
        painter.fillRect(kIcon, Qt::white);
        DrawSkin(painter, kIcon, row.stateIcon);
    }

    painter.setPen(m_textColor);
    // The name is plain text: nothing in it is read as markup or a mnemonic.
    QFontMetrics metrics(painter.font());
    const QRect nameBox = kName.adjusted(4, 2, -4, -2);
    int flags = 0;
    const QString name = ShownName(metrics, ToQt(row.fileName), &flags);
    painter.drawText(nameBox, flags, name);

    if (!DrawSkin(painter, kProgress, "progress_back.png")) painter.fillRect(kProgress, QColor(0xE0, 0xE6, 0xEE));
    const int share = std::clamp(row.progress, 0, 100);
    if (share > 0) {
        QRect part = kProgress;
        // For a progress of 45, the bar is 130 * 45 / 100 = 58 pixels wide. The fore image is
        // drawn at full size and clipped, so it is cut off rather than stretched.
        part.setWidth(kProgress.width() * share / 100);
        painter.save();
        painter.setClipRect(part, Qt::IntersectClip);
        if (!DrawSkin(painter, kProgress, "progress_fore.png")) painter.fillRect(kProgress, QColor(0x3b, 0x8e, 0xea));
        painter.restore();
    }
    painter.drawText(kSpeed, Qt::AlignCenter | Qt::TextSingleLine, ToQt(row.speedText));
    // The time box is widened by the row's extra width, so a list wider than 510 gives the extra
    // room to the last column.
    painter.drawText(kTime.adjusted(0, 0, rowWidth - kRowWidth, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ToQt(row.timeText));
    painter.restore();
}
