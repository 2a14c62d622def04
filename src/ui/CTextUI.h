#pragma once

#include "ui/CLabelUI.h"

namespace ui {

// A text that wraps at the control's width.
class CTextUI : public CLabelUI {
    Q_OBJECT

public:
    CTextUI() {
        m_wrap = true;
        m_textAlign = Qt::AlignLeft | Qt::AlignTop;
    }
    std::string GetClass() const override { return "TextUI"; }
};

}  // namespace ui
