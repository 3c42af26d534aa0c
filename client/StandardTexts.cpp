/*
 * Loads Qt's Italian base translation from Qt's translations directory and installs it
 * application-wide; if either step fails, the result is false.
 */
#include "client/StandardTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace client {

bool StandardTexts::installItalian(QCoreApplication& app)
{
    auto translator = std::make_unique<QTranslator>();
    // On failure the unique_ptr deletes the unused translator.
    if (!translator->load(QStringLiteral("qtbase_it"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator.get()))
        return false;
    // Kept by the application from here on.
    translator.release()->setParent(&app);
    return true;
}

} // namespace client
