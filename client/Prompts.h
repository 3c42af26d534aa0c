#pragma once

#include <QString>

namespace client {

// The program's modal boxes. A message box has one OK button and the error
// icon; an input box has OK and Cancel and gives an empty text on Cancel.
// Everything the program asks or tells the operator goes through here, so
// that another implementation can answer instead of a person.
class Prompts {
public:
    virtual ~Prompts() = default;

    virtual void messageBox(const QString& text, const QString& title) = 0;
    virtual QString inputBox(const QString& prompt, const QString& title,
                             const QString& defaultText = {}) = 0;
};

} // namespace client
