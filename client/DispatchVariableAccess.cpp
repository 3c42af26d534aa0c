/*
 * Calls the data control's ReadVariable and WriteVariable through their dispatch ids, passing the
 * name as a string and a timeout of 0, and turns each method's returned value into an HRESULT.
 * Both ids are looked up once in the constructor; a name that cannot be found leaves its id empty,
 * and every later call of that method answers DISP_E_UNKNOWNNAME.
 */
#include "client/DispatchVariableAccess.h"

namespace client {

namespace {

constexpr std::int32_t TimeOut = 0;

// Empty when there is no control or the lookup fails.
std::optional<DISPID> lookUp(IDispatch* control, const char* name)
{
    DISPID id = DISPID_UNKNOWN;
    if (!control || FAILED(platform::com::dispIdOf(control, name, id)))
        return std::nullopt;
    return id;
}

} // namespace

DispatchVariableAccess::DispatchVariableAccess(platform::com::ComPtr<IDispatch> control)
    : m_control(std::move(control))
    , m_read(lookUp(m_control.get(), "ReadVariable"))
    , m_write(lookUp(m_control.get(), "WriteVariable"))
{}

HRESULT DispatchVariableAccess::call(const std::optional<DISPID>& method,
                                     std::vector<platform::com::Variant> args)
{
    // The missing control is checked before the missing id, so without a control both methods
    // answer NotConnected.
    if (!m_control)
        return NotConnected;
    if (!method)
        return DISP_E_UNKNOWNNAME;
    platform::com::Variant result;
    if (HRESULT h = platform::com::callMethod(m_control.get(), *method, std::move(args), &result); FAILED(h))
        return h;
    platform::com::Variant status;
    // The method's return value is coerced to a 32-bit integer and taken as the status; a value
    // that cannot be coerced gives E_UNEXPECTED.
    if (FAILED(platform::com::Variant::changeType(status, result, VT_I4)))
        return E_UNEXPECTED;
    return static_cast<HRESULT>(status.i4());
}

HRESULT DispatchVariableAccess::ReadVariable(const QString& name, platform::com::Variant& target)
{
    platform::com::Variant value;
    std::int32_t state = 0;
    const HRESULT h =
        call(m_read, {platform::com::Variant(name.toStdString()), platform::com::Variant::byRef(&value),
                      platform::com::Variant::byRef(&state), platform::com::Variant(TimeOut)});
    // The target is overwritten only on success, so a failed read leaves the caller's earlier
    // value in place.
    if (SUCCEEDED(h))
        target = std::move(value);
    return h;
}

HRESULT DispatchVariableAccess::WriteVariable(const QString& name, qint32 value)
{
    return call(m_write, {platform::com::Variant(name.toStdString()),
                          platform::com::Variant(std::int32_t(value)), platform::com::Variant(TimeOut)});
}

} // namespace client
