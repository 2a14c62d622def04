#pragma once

#include "ui/CLabelUI.h"

namespace ui {

// A progress bar: the background (bkimage or bkcolor) with the fore image
// or fore colour over the part that value covers between min and max.
class CProgressUI : public CLabelUI {
    Q_OBJECT

public:
    CProgressUI();
    std::string GetClass() const override { return "ProgressUI"; }

    void SetValue(int value);
    int GetValue() const { return m_value; }
    void SetMinValue(int min);
    void SetMaxValue(int max);
    void SetForeImage(std::string_view image);
    void SetAttribute(std::string_view name, std::string_view value) override;

protected:
    void PaintStatusImage(QPainter& painter) override;

private:
    int m_min = 0;
    int m_max = 100;
    int m_value = 0;
    bool m_horizontal = true;
    std::string m_foreImage;
    QColor m_foreColor = QColor(0x3b, 0x8e, 0xea);
};

}  // namespace ui
