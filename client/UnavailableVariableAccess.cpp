/*
 * Both calls ignore their arguments and return NotConnected, so a read leaves its target
 * untouched.
 */
#include "client/UnavailableVariableAccess.h"

namespace client {

HRESULT UnavailableVariableAccess::ReadVariable(const QString&, platform::com::Variant&)
{
    return NotConnected;
}

HRESULT UnavailableVariableAccess::WriteVariable(const QString&, qint32) { return NotConnected; }

} // namespace client
