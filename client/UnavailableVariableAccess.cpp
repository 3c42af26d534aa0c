#include "client/UnavailableVariableAccess.h"

HRESULT UnavailableVariableAccess::ReadVariable(const QString&, com::Variant&)
{
    return NotConnected;
}

HRESULT UnavailableVariableAccess::WriteVariable(const QString&, qint32)
{
    return NotConnected;
}
