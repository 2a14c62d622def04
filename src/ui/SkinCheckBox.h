#pragma once

#include <QCheckBox>
#include <QColor>
#include <QPixmap>
#include <string_view>

namespace ui {

// A check box drawn from two skin images (checked, not checked) with its
// text at the right. A click anywhere on it flips it.
class SkinCheckBox : public QCheckBox {
public:
    SkinCheckBox(const QString& text, QWidget* parent = nullptr);

    void SetImages(std::string_view checked, std::string_view unchecked);
    void SetTextColor(const QColor& color) { m_textColor = color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QPixmap m_checked;
    QPixmap m_unchecked;
    QColor m_textColor{0x33, 0x40, 0x4d};
};

}  // namespace ui
