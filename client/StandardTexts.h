#pragma once

class QCoreApplication;

namespace client {

// Qt's own texts (standard buttons, the edit fields' context menus) in
// Italian, like the rest of the program, whatever the system's language.
class StandardTexts {
public:
    // False when Qt's Italian translation is not installed; the texts stay
    // in English then.
    static bool installItalian(QCoreApplication& app);
};

} // namespace client
