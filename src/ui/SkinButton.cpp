#include "SkinButton.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include "ui/SkinImage.h"

namespace ui {

namespace {

constexpr int kTextGap = 6;  // between a check box's image and its text

}  // namespace

SkinButton::SkinButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void SkinButton::SetImages(std::string_view normal, std::string_view over) {
    m_normal = SkinImage::Load(normal, "");
    m_over = SkinImage::Load(over, "");
    updateGeometry();
    update();
}

QSize SkinButton::sizeHint() const {
    if (!m_normal.isNull()) return m_normal.deviceIndependentSize().toSize();
    return QPushButton::sizeHint();
}

void SkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!isEnabled()) p.setOpacity(0.5);
    const bool hot = isEnabled() && (underMouse() || isDown());
    const QPixmap& image = hot && !m_over.isNull() ? m_over : m_normal;
    if (!image.isNull()) {
        p.drawPixmap(rect(), image);
    } else {
        p.setPen(QPen(m_textColor, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    if (isDown()) p.translate(0, 1);
    if (!text().isEmpty()) {
        p.setPen(m_textColor);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QPen focus(m_textColor, 1, Qt::DotLine);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        p.setOpacity(0.6);
        p.drawRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), 2, 2);
    }
}

SkinButton* MakeCaptionButton(QWidget* window, const char* id, const QString& tip, std::string_view normal,
                              std::string_view over, const QRect& at) {
    auto* button = new SkinButton(QString(), window);
    button->setObjectName(id);
    button->setToolTip(tip);
    button->SetImages(normal, over);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(at);
    return button;
}

SkinCheckBox::SkinCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
}

void SkinCheckBox::SetImages(std::string_view checked, std::string_view unchecked) {
    m_checked = SkinImage::Load(checked, "");
    m_unchecked = SkinImage::Load(unchecked, "");
    updateGeometry();
    update();
}

QSize SkinCheckBox::sizeHint() const {
    if (m_unchecked.isNull()) return QCheckBox::sizeHint();
    const QSize image = m_unchecked.deviceIndependentSize().toSize();
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return {image.width() + kTextGap + text.width() + 2, std::max(image.height(), text.height()) + 2};
}

void SkinCheckBox::paintEvent(QPaintEvent* event) {
    const QPixmap& image = isChecked() ? m_checked : m_unchecked;
    if (image.isNull()) return QCheckBox::paintEvent(event);
    QPainter p(this);
    if (!isEnabled()) p.setOpacity(0.5);
    const QSize size = image.deviceIndependentSize().toSize();
    const QRect box(0, (height() - size.height()) / 2, size.width(), size.height());
    p.drawPixmap(box, image);
    const QRect textArea(box.right() + 1 + kTextGap, 0, width() - box.width() - kTextGap, height());
    p.setPen(m_textColor);
    p.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    if (hasFocus()) {
        p.setPen(QPen(m_textColor, 1, Qt::DotLine));
        p.setOpacity(0.6);
        const QRect used = p.boundingRect(textArea, Qt::AlignVCenter | Qt::AlignLeft, text());
        p.drawRect(used.adjusted(-2, 0, 1, 0));
    }
}

bool SkinCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

SkinnedWindow::SkinnedWindow(QWidget* window, std::string_view background, QSize size, bool tile)
    : QObject(window), m_window(window), m_background(SkinImage::Load(background, "")), m_tile(tile) {
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    window->setFixedSize(size);
    window->installEventFilter(this);
    UpdateMask();
}

void SkinnedWindow::Centre(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

const QString& SkinnedWindow::EditStyle() {
    static const QString style = QStringLiteral(
        "QLineEdit { background: rgb(246, 247, 247); color: rgb(34, 76, 122);"
        " border: 1px solid #c3cdd8; border-radius: 3px; padding: 0 8px; }"
        "QLineEdit:focus { border-color: #2f6fb5; }");
    return style;
}

void SkinnedWindow::UpdateMask() {
    // Rounded corners without a compositor: a 4-pixel radius cut out.
    QPainterPath path;
    path.addRoundedRect(QRectF(m_window->rect()), 4, 4);
    m_window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool SkinnedWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window) return false;
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter p(m_window);
        if (m_background.isNull()) {
            p.fillRect(m_window->rect(), Qt::white);
        } else if (m_tile) {
            p.drawTiledPixmap(m_window->rect(), m_background);
        } else {
            p.fillRect(m_window->rect(), Qt::white);
            p.drawPixmap(0, 0, m_background);
        }
        return false;
    }
    case QEvent::Resize: UpdateMask(); return false;
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) return false;
        // The window manager moves the window where it can; elsewhere the
        // window follows the mouse itself.
        if (m_window->windowHandle() && m_window->windowHandle()->startSystemMove()) return true;
        m_dragging = true;
        m_dragOffset = press->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            m_window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            return true;
        }
        return false;
    default: return false;
    }
}

}  // namespace ui
