#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/HResult.h"
#include "varctl/control/Status.h"

#include <string>

namespace varctl::binding {

// A counted reference to another object's IDispatch, with what the data
// control needs from the controls of its form: properties by DISPID or by
// name, name lookup, the extended control (the extender object of the
// control's site) and the control-naming rule.
//
// Every operation on an empty reference returns QZ_E_NOTCONNECTED without
// calling anything; none throws.
//
// Locales: names resolve with LOCALE_USER_DEFAULT, then LOCALE_NEUTRAL;
// puts go with LOCALE_SYSTEM_DEFAULT, then LOCALE_NEUTRAL; gets use
// LOCALE_NEUTRAL; type information is asked for with LOCALE_SYSTEM_DEFAULT.
//
// Gets and puts make three attempts: property get, then method call, then a
// last property get (for puts: system locale, neutral locale, then a last
// put). When all three fail the last outcome decides: DISP_E_EXCEPTION gives
// E_POINTER, any other status comes back with the bits 0x800A0000 set.
class CDispatchRef {
public:
    CDispatchRef() noexcept = default;
    // Takes a reference.
    explicit CDispatchRef(IDispatch* dispatch) noexcept;
    explicit CDispatchRef(platform::com::ComPtr<IDispatch> dispatch) noexcept;
    // Asks the object for IDispatch; stays empty when it has none.
    explicit CDispatchRef(IUnknown* object) noexcept;
    CDispatchRef(const CDispatchRef& other) noexcept = default;
    CDispatchRef(CDispatchRef&& other) noexcept = default;
    CDispatchRef& operator=(const CDispatchRef& other) noexcept = default;
    CDispatchRef& operator=(CDispatchRef&& other) noexcept = default;
    // Releases the old object and references `dispatch`.
    CDispatchRef& operator=(IDispatch* dispatch) noexcept;
    virtual ~CDispatchRef();

    // Drops the reference; failures while releasing are swallowed.
    void Release() noexcept;

    IDispatch* GetDispatch() const noexcept { return m_dispatch.get(); }
    bool IsEmpty() const noexcept { return !m_dispatch; }
    explicit operator bool() const noexcept { return static_cast<bool>(m_dispatch); }

    // Resolves one member name. `id` is set only on success; an empty name
    // gives E_INVALIDARG; otherwise the object's status of the second try.
    [[nodiscard]] HRESULT GetDispId(const std::string& name, DISPID& id) const noexcept;

    // `value` is cleared first and holds the value on success.
    [[nodiscard]] HRESULT GetProperty(DISPID id, platform::com::Variant& value) const noexcept;
    [[nodiscard]] HRESULT GetProperty(const std::string& name, platform::com::Variant& value) const noexcept;
    // The value converted to text; `text` is set only when both steps succeed.
    [[nodiscard]] HRESULT GetPropertyText(DISPID id, std::string& text) const noexcept;
    [[nodiscard]] HRESULT GetPropertyText(const std::string& name, std::string& text) const noexcept;

    [[nodiscard]] HRESULT PutProperty(DISPID id, const platform::com::Variant& value) const noexcept;
    [[nodiscard]] HRESULT PutProperty(const std::string& name,
                                      const platform::com::Variant& value) const noexcept;
    [[nodiscard]] HRESULT PutPropertyText(DISPID id, const std::string& text) const noexcept;
    [[nodiscard]] HRESULT PutPropertyText(const std::string& name, const std::string& text) const noexcept;

    // The first name the object's type information gives for `id`, looking
    // from the last type description to the first. `name` is emptied first.
    // QZ_E_FAILURE when the object has no type information; otherwise the
    // status of the last call made.
    [[nodiscard]] HRESULT GetPropertyName(DISPID id, std::string& name) const noexcept;

    // The extender object the container keeps for this control.
    // QZ_E_NOCLIENTSITE when the control has no site; the failing step's
    // status otherwise.
    [[nodiscard]] HRESULT GetExtendedControl(platform::com::ComPtr<IDispatch>& extender) const noexcept;

    // The control's name, from the first source that answers: its own
    // display-name property, its site's display name, its Name property, its
    // extender's Name. After Name (either one) a non-negative Index of the
    // control, else of its extender, is appended as "(n)". `name` is
    // emptied first; on failure the status of the extender step.
    [[nodiscard]] HRESULT GetControlName(std::string& name) const noexcept;

private:
    platform::com::ComPtr<IDispatch> m_dispatch;
};

} // namespace varctl::binding
