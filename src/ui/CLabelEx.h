#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "ui/LoadFileToStream.h"

namespace ui {

// A label that works as an image button on the dialogs painted from images:
// it shows one of three images (normal, mouse over, after a click), draws
// the part of its parent's background image that lies under it first (so
// transparent pixels show the background), and reports a press as
// clicked(), as a static control that notifies its parent does.
//
// States: the first mouse move over the label starts tracking and makes it
// "over" (and not "clicked"); a press and release on the same pixel makes it
// "clicked" until the mouse leaves; leaving clears "over" (unless the
// drop-over-on-leave flag is off), "clicked" and tracking. With the
// track-leave flag off, leaving is not noticed at all.
class CLabelEx : public QWidget {
    Q_OBJECT

public:
    enum class Shown { None, Normal, Over, Down };

    explicit CLabelEx(QWidget* parent = nullptr);
    ~CLabelEx() override;

    // Keeps the window whose background is drawn under the label and that
    // background image, read whole (nothing when it cannot be read).
    void OpenImageFile(QWidget* parentWindow, const std::string& imagePath);

    // Each decodes the stream as that state's image, or the given area of it
    // (x, y, width, height); an image that cannot be decoded, or an area
    // outside it, leaves the state without an image. A null stream changes
    // nothing.
    void SetNormalImage(const ImageStream* stream, std::optional<QRect> area = std::nullopt);
    void SetHoverImage(const ImageStream* stream, std::optional<QRect> area = std::nullopt);
    void SetDownImage(const ImageStream* stream, std::optional<QRect> area = std::nullopt);

    // The flags, set directly by the owning dialog.
    bool IsClicked() const { return m_clicked; }
    void SetClicked(bool on);
    bool IsOver() const { return m_over; }
    void SetOver(bool on);
    bool IsTracking() const { return m_tracking; }
    void SetTrackLeave(bool on) { m_trackLeave = on; }
    void SetClickEnabled(bool on) { m_clickEnabled = on; }
    void SetDropOverOnLeave(bool on) { m_dropOverOnLeave = on; }

    // The image a paint would draw now.
    Shown CurrentImage() const;

signals:
    void clicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static std::unique_ptr<QImage> Decode(const ImageStream& stream, std::optional<QRect> area);
    void SetImage(std::unique_ptr<QImage>& slot, const ImageStream* stream, std::optional<QRect> area);
    void PaintParentBackground(QPainter& painter);

    bool m_clicked = false;
    bool m_over = false;
    bool m_tracking = false;
    bool m_leaveTracked = false;  // the current tracking asked for leave notices
    QPoint m_downPoint;
    std::unique_ptr<QImage> m_downImage;
    std::unique_ptr<QImage> m_normalImage;
    std::unique_ptr<QImage> m_overImage;
    bool m_trackLeave = true;
    bool m_clickEnabled = true;
    bool m_dropOverOnLeave = true;
    QPointer<QWidget> m_parentWindow;
    std::unique_ptr<ImageStream> m_background;
};

}  // namespace ui
