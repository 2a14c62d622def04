#pragma once

#include <vector>

#include "ui/CListLabelElementUI.h"

namespace ui {

// A list row with one text per column of the list's header. The texts are
// set per column, or answered by the list's text callback when it has one
// (the row then keeps what the callback answered).
class CListTextElementUI : public CListLabelElementUI {
    Q_OBJECT

public:
    std::string GetClass() const override { return "ListTextElementUI"; }

    void SetText(int column, std::string_view plain);
    void SetRichText(int column, const RichText& text);
    std::string GetText(int column) const;
    using CListLabelElementUI::GetText;
    using CListLabelElementUI::SetRichText;
    using CListLabelElementUI::SetText;

protected:
    void PaintText(QPainter& painter) override;

private:
    void KeepText(size_t column, const RichText& text);

    std::vector<RichText> m_texts;
};

}  // namespace ui
