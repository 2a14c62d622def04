/*
 * Keeps one rich text per column and paints each inside the matching visible header column. When
 * the owner has a text callback, the texts are fetched again during every paint and stored.
 */
#include "CListTextElementUI.h"

#include <QPainter>

#include "ui/CListUI.h"

namespace ui {

void CListTextElementUI::SetText(int column, std::string_view plain) { SetRichText(column, RichText::Plain(plain)); }

void CListTextElementUI::SetRichText(int column, const RichText& text) {
    // Negative columns are ignored.
    if (column < 0) return;
    KeepText(static_cast<size_t>(column), text);
    update();
}

void CListTextElementUI::KeepText(size_t column, const RichText& text) {
    // Grows to column + 1 entries: setting column 3 on an empty row makes four, and the first
    // three are empty.
    if (column >= m_texts.size()) m_texts.resize(column + 1);
    m_texts[column] = text;
}

std::string CListTextElementUI::GetText(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= m_texts.size()) return {};
    return m_texts[static_cast<size_t>(column)].PlainText();
}

void CListTextElementUI::PaintText(QPainter& painter) {
    std::vector<QRect> columns = m_owner ? m_owner->ColumnRects() : std::vector<QRect>{};
    // With no owner or no visible header columns, the whole row is one cell, so column 0 spans its
    // width.
    if (columns.empty()) columns.push_back(rect());
    IListCallbackUI* callback = m_owner ? m_owner->GetTextCallback() : nullptr;
    for (size_t i = 0; i < columns.size(); ++i) {
        // Kept without asking for another paint: this is the paint.
        if (callback) KeepText(i, callback->GetItemText(m_owner, m_index, static_cast<int>(i)));
        // Without a callback, columns past the stored texts stay blank.
        if (i >= m_texts.size()) break;
        // Column rects carry only x and width; the row's own height supplies the rest.
        QRect cell(columns[i].left(), 0, columns[i].width(), height());
        PaintRichText(painter, m_texts[i], cell.marginsRemoved(m_textPadding));
    }
}

}  // namespace ui
