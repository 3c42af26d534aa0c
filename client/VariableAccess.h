#pragma once

#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

#include <QString>

namespace client {

// Where the main window reads and writes controller variables: the calls
// the window makes on its data control QzData1 (always with TimeOut 0). The
// window never looks at the returned statuses; the data control reports its
// own failures.
class VariableAccess {
public:
    virtual ~VariableAccess() = default;

    // True once a data control is there to take the calls.
    virtual bool isAvailable() const = 0;
    // Leaves `target` untouched when the read fails.
    virtual HRESULT ReadVariable(const QString& name, platform::com::Variant& target) = 0;
    virtual HRESULT WriteVariable(const QString& name, qint32 value) = 0;
};

} // namespace client
