/*
 * Holds localized texts as (dialog id, control id, text) entries and applies them to Qt dialogs.
 * TranslateDialog looks each text up through GetText, a linear search in which the first matching
 * entry wins. Children are matched by numeric object names, and the widget type chooses which
 * property receives the text.
 */
#include "LanguageTable.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

LanguageTable& LanguageTable::instance() {
    // A function-local static is built once, on the first call.
    static LanguageTable table;
    return table;
}

std::string LanguageTable::GetText(int dialogId, int controlId) const {
    // The scan returns the first match, so a later duplicate added by AddEntry is never seen.
    for (const LangNode& n : m_entries) {
        if (n.dialogId == dialogId && n.controlId == controlId) return n.text;
    }
    return std::string();
}

void LanguageTable::TranslateDialog(int dialogId, QWidget* dialog) const {
    // With no entries there is nothing to apply, so the child walk is skipped.
    if (!dialog || m_entries.empty()) return;
    // The caption is stored under the dialog's own id used as the control id.
    std::string caption = GetText(dialogId, dialogId);
    if (!caption.empty()) dialog->setWindowTitle(QString::fromStdString(caption));
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        bool isNumber = false;
        // Example: object name "1001" gives id 1001. A name such as "okButton" fails toInt, and
        // the child is skipped.
        int id = child->objectName().toInt(&isNumber);
        if (!isNumber) continue;
        // Edit controls keep what the user or the program put in them.
        if (qobject_cast<QLineEdit*>(child) || qobject_cast<QTextEdit*>(child) ||
            qobject_cast<QPlainTextEdit*>(child) || qobject_cast<QAbstractSpinBox*>(child) ||
            qobject_cast<QComboBox*>(child))
            continue;
        std::string text = GetText(dialogId, id);
        if (text.empty()) continue;
        QString t = QString::fromStdString(text);
        // Buttons and labels take the text, group boxes their title. Any other widget gets its
        // window title set, which only shows for a top-level widget.
        if (auto* b = qobject_cast<QAbstractButton*>(child)) b->setText(t);
        else if (auto* l = qobject_cast<QLabel*>(child)) l->setText(t);
        else if (auto* g = qobject_cast<QGroupBox*>(child)) g->setTitle(t);
        else child->setWindowTitle(t);
    }
}

void LanguageTable::AddEntry(int dialogId, int controlId, const std::string& text) {
    m_entries.push_back(LangNode{dialogId, controlId, text});
}

void LanguageTable::Clear() { m_entries.clear(); }
