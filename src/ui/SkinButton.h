#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <string_view>

namespace ui {

// A push button drawn from skin images: the normal image, the one for the
// mouse over it (also while pressed), its text centred over the image. A
// disabled button is drawn faded. It stays a real button, so it takes the
// focus, Space and the dialog's keys like any other.
class SkinButton : public QPushButton {
public:
    SkinButton(const QString& text, QWidget* parent = nullptr);

    // Image names as skins name them ("skins/login/LoginNormal.png"); a
    // missing image leaves a plain flat button of the text colour's frame.
    void SetImages(std::string_view normal, std::string_view over);
    void SetTextColor(const QColor& color) { m_textColor = color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_normal;
    QPixmap m_over;
    QColor m_textColor{Qt::white};
};

// A caption button (minimise, close) of a skinned window: its two images,
// its tip, no keyboard focus, placed at `at`.
SkinButton* MakeCaptionButton(QWidget* window, const char* id, const QString& tip, std::string_view normal,
                              std::string_view over, const QRect& at);

// The faces of the buttons of dialogs built in code: the blue one of the
// button that answers the dialog (OK), the white framed one of the others
// (cancel, browse).
enum class DialogFace { Accept, Plain };

// A button of a dialog built in code, named `id`, with its face and a fixed
// size (the face's, wider for a longer text). Like every SkinButton it does
// not take Return while another control has the focus unless it is made the
// dialog's default button.
SkinButton* MakeDialogButton(QWidget* parent, const char* id, const QString& text, DialogFace face);

}  // namespace ui
