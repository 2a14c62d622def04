#pragma once

#include <list>
#include <string>

class QWidget;

// One localized text: the text of one control of one dialog.
struct LangNode {
    int dialogId = 0;
    int controlId = 0;
    std::string text;
};

// The localization table of the dialogs built in code: each entry gives the
// text of one control (found by its object name, the control's id) of one
// dialog. The program has no source of entries, so the table stays empty:
// every lookup gives an empty text and a translation changes nothing. With
// entries present (AddEntry), the rules below apply.
class LanguageTable {
public:
    // The process's table, made on first use. Used on the window thread.
    static LanguageTable& instance();

    // The text of the first entry for (dialog, control); empty when none.
    std::string GetText(int dialogId, int controlId) const;

    // Sets the dialog's caption to GetText(dialog, dialog) and every child
    // control's text to GetText(dialog, its id), wherever the text is not
    // empty. Children are found by object names that are numbers; edit
    // boxes are skipped.
    void TranslateDialog(int dialogId, QWidget* dialog) const;

    // 0: no language was chosen (the sync-folder chooser then shows its
    // default picture).
    int LanguageCode() const { return m_languageCode; }

    // Adds an entry at the end (a later entry for the same ids is never
    // found). Nothing in the program calls it; a loader of translations
    // would.
    void AddEntry(int dialogId, int controlId, const std::string& text);
    void Clear();

private:
    LanguageTable() = default;
    std::list<LangNode> m_entries;
    int m_languageCode = 0;
};
