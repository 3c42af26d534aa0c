#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"

#include <cstdint>

// The variable service of a soft-controller engine, as the engine links call
// it, and the callbacks through which it reports value changes.
//
// Arrays are VARIANTs holding one-dimensional SAFEARRAYs of any lower bound;
// element i of every array belongs to item i. A left-out argument is VT_ERROR
// with DISP_E_PARAMNOTFOUND. The ReservedN slots keep the vtable layout the
// callers were built against; nothing calls them and they answer E_NOTIMPL.
// RemoveItems of the newer interface (slot 10) is our addition: its links
// never remove items, other clients may.
//
// Both interfaces are dual: IDispatch::Invoke answers the same methods under
// DISPID slot number + 1, out arguments as VT_BYREF|VT_VARIANT, the cookie as
// VT_BYREF|VT_I4. EngineMethods.h describes every method's arguments once; a
// declaration here that differs from its row there does not compile.

// Older interface, used by CServer.
struct IEngineVariables : IDispatch {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{F4FC81FD-0F74-4904-B423-D1C778AE6966}");
    using Base = IDispatch;

    // names: arr BSTR; handles: in/out arr I4, 0 = create the item by name and
    // return its handle, else read that item; flags: 0.
    // values: arr VARIANT, errors: arr I4, qualities: arr I2.
    virtual HRESULT ReadItems(const platform::com::Variant& names, platform::com::Variant* handles,
                              std::int32_t flags, platform::com::Variant* values,
                              platform::com::Variant* errors, platform::com::Variant* qualities) = 0;
    // A non-zero handle, else the name, selects the item; a name creates the
    // item and returns its handle as ReadItems does.
    virtual HRESULT WriteItems(const platform::com::Variant& names, platform::com::Variant* handles,
                               const platform::com::Variant& values, platform::com::Variant* errors,
                               platform::com::Variant* qualities) = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;
    // names: arr BSTR, usually by reference; serverHandles: in/out arr I4;
    // callback: the sink, required when *cookie is 0; *cookie 0 opens an
    // advise and returns its cookie, otherwise the items join that advise.
    // revisedRates receives the update rates in effect (arr I4).
    virtual HRESULT AdviseItems(const platform::com::Variant& names, platform::com::Variant* serverHandles,
                                const platform::com::Variant& clientHandles, IUnknown* callback,
                                std::int32_t flags, const platform::com::Variant& deadBands,
                                const platform::com::Variant& updateRates,
                                platform::com::Variant* revisedRates, std::int32_t* cookie,
                                platform::com::Variant* errors, const platform::com::Variant& reserved) = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Unadvise(std::int32_t cookie) = 0;
    virtual HRESULT DeactivateAdvise(std::int32_t cookie) = 0;
    virtual HRESULT ActivateAdvise(std::int32_t cookie) = 0;
    // handles: arr I4; zeros are skipped.
    virtual HRESULT RemoveItems(const platform::com::Variant& handles) = 0;
};

// Newer interface, used by CServVar2.
struct IEngineVariables2 : IDispatch {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{072AE267-0E70-431B-B17E-B9CEB02B3C7D}");
    using Base = IDispatch;

    // handles: missing/VT_EMPTY (read by name) or arr I4; reserved1 and
    // reserved2 are set to VT_EMPTY.
    virtual HRESULT ReadItems(const platform::com::Variant& names, const platform::com::Variant& handles,
                              std::int32_t flags, platform::com::Variant* values,
                              platform::com::Variant* errors, platform::com::Variant* qualities,
                              platform::com::Variant* reserved1, platform::com::Variant* reserved2) = 0;
    // names or handles may be missing; a non-zero handle, else the name,
    // selects the item. No item is created.
    virtual HRESULT WriteItems(const platform::com::Variant& names, const platform::com::Variant& handles,
                               const platform::com::Variant& values, platform::com::Variant* errors) = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;
    // names: missing; serverHandles: arr I4 from CreateItems; callback: the
    // sink when *cookie is 0, else NULL.
    virtual HRESULT AdviseItems(const platform::com::Variant& names,
                                const platform::com::Variant& serverHandles,
                                const platform::com::Variant& clientHandles, IUnknown* callback,
                                std::int32_t flags, const platform::com::Variant& deadBands,
                                const platform::com::Variant& updateRates,
                                platform::com::Variant* revisedRates, std::int32_t* cookie,
                                platform::com::Variant* errors, const platform::com::Variant& reserved) = 0;
    virtual HRESULT Reserved5() = 0;
    // handles: in/out arr I4 (VT_EMPTY makes a new array); canonicalNames
    // receives arr BSTR, valueTypes arr I2 (the VT each item reads as).
    virtual HRESULT CreateItems(platform::com::Variant* handles, platform::com::Variant* names,
                                platform::com::Variant* canonicalNames, platform::com::Variant* valueTypes,
                                platform::com::Variant* errors) = 0;
    virtual HRESULT Unadvise(std::int32_t cookie) = 0;
    virtual HRESULT DeactivateAdvise(std::int32_t cookie) = 0;
    virtual HRESULT ActivateAdvise(std::int32_t cookie) = 0;
    virtual HRESULT RemoveItems(const platform::com::Variant& handles) = 0;
};

// Callback of the older interface: values arr VARIANT, qualities arr I2,
// client handles arr I4.
struct IEngineDataSink : IDispatch {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{89907223-B742-486A-B8A8-F9481B0EAE04}");
    using Base = IDispatch;

    virtual HRESULT OnDataChange(const platform::com::Variant& values,
                                 const platform::com::Variant& qualities,
                                 const platform::com::Variant& clientHandles) = 0;
};

// Callback of the newer interface: values, (not used), client handles,
// qualities arr I2, (not used), item errors arr I4.
struct IEngineDataSink2 : IDispatch {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{C5C592EC-9FB5-4675-935A-7F0101EA2D01}");
    using Base = IDispatch;

    virtual HRESULT
    OnDataChange(const platform::com::Variant& values, const platform::com::Variant& reserved1,
                 const platform::com::Variant& clientHandles, const platform::com::Variant& qualities,
                 const platform::com::Variant& reserved2, const platform::com::Variant& errors) = 0;
};
