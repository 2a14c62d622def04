/*
 * The mouse handlers move the over, clicked and tracking flags, and each change requests a
 * repaint. paintEvent draws the parent's background under the label and then the image that
 * CurrentImage picks. State images are decoded when they are set; the background is kept as
 * encoded bytes and decoded on every paint.
 */
#include "CLabelEx.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

CLabelEx::CLabelEx(QWidget* parent) : QWidget(parent) {
    // Mouse tracking delivers moves with no button held, and the first such move starts the over
    // state.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CLabelEx::~CLabelEx() = default;

void CLabelEx::OpenImageFile(QWidget* parentWindow, const std::string& imagePath) {
    m_parentWindow = parentWindow;
    // A file that cannot be read leaves the earlier background in place.
    if (auto stream = LoadFileToStream(imagePath)) m_background = std::move(stream);
    update();
}

std::unique_ptr<QImage> CLabelEx::Decode(const ImageStream& stream, std::optional<QRect> area) {
    auto image = std::make_unique<QImage>(QImage::fromData(stream));
    if (image->isNull()) return nullptr;
    if (!area) return image;
    // An empty area, or one that reaches past the image edge, gives no image rather than a clipped
    // part.
    if (area->isEmpty() || !image->rect().contains(*area)) return nullptr;
    // The area in the decoded image's own pixel format; the whole image is
    // freed when the copy replaces it.
    return std::make_unique<QImage>(image->copy(*area));
}

void CLabelEx::SetImage(std::unique_ptr<QImage>& slot, const ImageStream* stream, std::optional<QRect> area) {
    if (!stream) return;
    // A failed decode empties the slot, so that state falls back to the next image CurrentImage
    // tries.
    slot = Decode(*stream, area);
    update();
}

void CLabelEx::SetNormalImage(const ImageStream* stream, std::optional<QRect> area) {
    SetImage(m_normalImage, stream, area);
}

void CLabelEx::SetHoverImage(const ImageStream* stream, std::optional<QRect> area) {
    SetImage(m_overImage, stream, area);
}

void CLabelEx::SetDownImage(const ImageStream* stream, std::optional<QRect> area) {
    SetImage(m_downImage, stream, area);
}

void CLabelEx::SetClicked(bool on) {
    m_clicked = on;
    update();
}

void CLabelEx::SetOver(bool on) {
    m_over = on;
    update();
}

// Down beats Over, which beats Normal; a state without an image falls through, so a clicked label
// with no down image shows its over or normal image.
CLabelEx::Shown CLabelEx::CurrentImage() const {
    if (m_clicked && m_downImage) return Shown::Down;
    if (m_over && m_overImage) return Shown::Over;
    if (m_normalImage) return Shown::Normal;
    return Shown::None;
}

void CLabelEx::mouseMoveEvent(QMouseEvent* event) {
    if (!m_tracking) {
        // Start tracking; the hover notice (after 1 ms) comes once per
        // tracking request, so a later click is not cleared by moving.
        m_tracking = true;
        // The track-leave flag is copied when tracking starts. With it off, tracking never ends,
        // and later moves change nothing.
        m_leaveTracked = m_trackLeave;
        m_over = true;
        m_clicked = false;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void CLabelEx::leaveEvent(QEvent* event) {
    if (m_tracking && m_leaveTracked) {
        if (m_dropOverOnLeave) m_over = false;
        m_tracking = false;
        m_clicked = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void CLabelEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_downPoint = event->position().toPoint();
    event->accept();
    // clicked() is emitted on the press itself, whatever the release then does.
    emit clicked();
}

void CLabelEx::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Only a release on the exact pixel of the press sets clicked; a one-pixel drag does not.
    if (m_clickEnabled && event->position().toPoint() == m_downPoint) {
        m_clicked = true;
        update();
    }
    event->accept();
}

void CLabelEx::PaintParentBackground(QPainter& painter) {
    if (!m_parentWindow || !m_background) return;
    QImage background = QImage::fromData(*m_background);
    if (background.isNull()) return;
    // This is the label's offset in the window, found by mapTo when the window is an ancestor and
    // otherwise by the difference of their screen positions. The background part at that offset,
    // of the label's size, is drawn at the label's origin.
    QPoint offset = m_parentWindow->isAncestorOf(this)
                        ? mapTo(m_parentWindow, QPoint(0, 0))
                        : mapToGlobal(QPoint(0, 0)) - m_parentWindow->mapToGlobal(QPoint(0, 0));
    painter.drawImage(QPoint(0, 0), background, QRect(offset, size()));
}

void CLabelEx::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintParentBackground(painter);
    const QImage* image = nullptr;
    switch (CurrentImage()) {
    case Shown::Down: image = m_downImage.get(); break;
    case Shown::Over: image = m_overImage.get(); break;
    case Shown::Normal: image = m_normalImage.get(); break;
    case Shown::None: break;
    }
    if (image) painter.drawImage(QPoint(0, 0), *image);
}

}  // namespace ui
