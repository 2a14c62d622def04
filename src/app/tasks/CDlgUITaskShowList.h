#pragma once

#include <QRect>
#include <string>

#include "app/tasks/CDlgUITaskShowRows.h"
#include "ui/CControlUI.h"

class QFontMetrics;
class QScrollBar;

// The list of the transfer-task window ("List_Tab"): draws the rows of a
// CDlgUITaskShowRows, 510 × 61 each, only those in view, with a vertical
// scroll bar. From left to right a row shows the state icon, the file name
// (plain text, centred, wrapped; a name too long for its column is
// shortened in the middle and shown whole as the row's tool tip), the
// progress bar over the speed text, and the remaining time, with separators
// between the columns.
class CDlgUITaskShowList : public ui::CControlUI {
    Q_OBJECT

public:
    static constexpr int kRowWidth = 510;
    static constexpr int kRowHeight = 61;

    CDlgUITaskShowList();
    std::string GetClass() const override { return "TaskShowListUI"; }

    CDlgUITaskShowRows& Rows() { return m_rows; }
    const CDlgUITaskShowRows& Rows() const { return m_rows; }

    // After rows were added, removed or cleared: the scroll range and the
    // whole view are brought up to date.
    void RowsChanged();
    // After one row's values changed: only that row is drawn again.
    void RowChanged(std::size_t index);

    // The row's rectangle in the control (off the view when scrolled away).
    QRect RowRect(std::size_t index) const;
    int ScrollPos() const;
    void SetScrollPos(int pos);
    QScrollBar* ScrollBar() const { return m_bar; }

    void DoEvent(ui::TEventUI& event) override;

    // The name as a row shows it in its column, and the flags it is drawn
    // with: whole (wrapped) when it fits, else one line shortened in the
    // middle with its extension kept.
    static QString ShownName(const QFontMetrics& metrics, const QString& name, int* flags);
    // The name on one line of `width` pixels: whole when it fits, else
    // shortened in the middle with its extension kept.
    static QString ElidedName(const QFontMetrics& metrics, const QString& name, int width);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void PaintRow(QPainter& painter, const CDlgUITaskShowRows::Row& row, const QRect& rect);
    void UpdateScrollRange();

    CDlgUITaskShowRows m_rows;
    QScrollBar* m_bar;
};
