/*
 * Loads Qt's base translation catalogue for the program's language from the given folder, or Qt's
 * own when none is given, and installs it into the running application.
 */
#include "ui/desktop/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

bool InstallQtTranslations(const QString& folder) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // The translator lives as long as the application that uses it.
    auto* translator = new QTranslator(app);
    // Looks for a "qtbase" catalogue with "_" before the locale's parts; when loading or
    // installing fails, the translator is freed again.
    if (!translator->load(QLocale(QString::fromLatin1(kProgramLanguage)), QStringLiteral("qtbase"), QStringLiteral("_"),
                          from) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

}  // namespace ui
