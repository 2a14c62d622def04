#pragma once

#include <QString>

namespace ui {

// The language of the program's own texts (Simplified Chinese).
inline constexpr const char* kProgramLanguage = "zh_CN";

// Loads Qt's own translations for the program's language (Debian's
// qt6-translations-l10n) into the running application, so that Qt's own
// dialogs (folder pickers, their buttons and labels) speak the language of
// the program's texts. `folder`: where the catalogues are (Qt's translations
// folder when empty). False when no catalogue could be loaded: Qt's dialogs
// then stay in English.
bool InstallQtTranslations(const QString& folder = QString());

}  // namespace ui
