#pragma once

#include "varctl/engine/EngineInterfaces.h"

#include "platform/com/DispatchTable.h"

#include <string>

// The dispatch side of the engine interfaces. An implementation derives from
// the ...Dual class instead of the bare interface and gets GetIDsOfNames,
// Invoke and type information whose members call its vtable methods, plus
// E_NOTIMPL for the reserved slots.

namespace varctl::engine {

namespace detail {

// Out arguments arrive as VT_BYREF|VT_VARIANT; a left-out one is nullptr.
inline platform::com::Variant* outArg(platform::com::Variant& arg)
{
    return arg.vt() == (VT_BYREF | VT_VARIANT) ? arg.ref<platform::com::Variant>() : nullptr;
}

inline std::int32_t* longRefArg(platform::com::Variant& arg)
{
    return arg.vt() == (VT_BYREF | VT_I4) ? arg.ref<std::int32_t>() : nullptr;
}

inline std::int32_t longArg(const platform::com::Variant& arg) { return arg.vt() == VT_I4 ? arg.i4() : 0; }

// The callback: an object, an object by reference, or nothing.
inline IUnknown* unknownArg(const platform::com::Variant& arg)
{
    const platform::com::Variant& v = arg.target();
    switch (v.vt()) {
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return v.unknown();
    case VT_BYREF | VT_UNKNOWN:
    case VT_BYREF | VT_DISPATCH:
        return v.byRefPointer() ? *v.ref<IUnknown*>() : nullptr;
    default:
        return nullptr;
    }
}

inline ParamDesc in(std::string name) { return {std::move(name), VT_VARIANT, PARAMFLAG_FIN}; }

inline ParamDesc optionalIn(std::string name)
{
    return {std::move(name), VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT};
}

inline ParamDesc inOut(std::string name)
{
    return {std::move(name), VT_BYREF | VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT};
}

inline ParamDesc out(std::string name)
{
    return {std::move(name), VT_BYREF | VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FOPT};
}

inline ParamDesc flags(std::string name) { return {std::move(name), VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT}; }

inline ParamDesc cookie() { return {"Cookie", VT_I4, PARAMFLAG_FIN}; }

inline ParamDesc cookieRef() { return {"Cookie", VT_BYREF | VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT}; }

// Members with the same form in both interfaces.
template <typename T>
platform::com::DispatchTable<T>&& addAdviseControl(platform::com::DispatchTable<T>&& table)
{
    using platform::com::Invocation;
    return std::move(table)
        .method(DispIdUnadvise, "Unadvise", VT_EMPTY, {cookie()},
                [](T& self, Invocation& call) { return self.Unadvise(call.args[0].i4()); })
        .method(DispIdDeactivateAdvise, "DeactivateAdvise", VT_EMPTY, {cookie()},
                [](T& self, Invocation& call) { return self.DeactivateAdvise(call.args[0].i4()); })
        .method(DispIdActivateAdvise, "ActivateAdvise", VT_EMPTY, {cookie()},
                [](T& self, Invocation& call) { return self.ActivateAdvise(call.args[0].i4()); })
        .method(DispIdRemoveItems, "RemoveItems", VT_EMPTY, {in("Handles")},
                [](T& self, Invocation& call) { return self.RemoveItems(call.args[0]); });
}

} // namespace detail

class EngineVariablesDual : public platform::com::Dispatchable<EngineVariablesDual, IEngineVariables> {
public:
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }

    static const platform::com::DispatchTable<EngineVariablesDual>& dispatchTable()
    {
        using namespace detail;
        using T = EngineVariablesDual;
        using platform::com::Invocation;
        static const auto table = addAdviseControl(
            platform::com::DispatchTable<T>(IEngineVariables::iid, "IEngineVariables")
                .method(DispIdReadItems, "ReadItems", VT_EMPTY,
                        {in("Names"), inOut("Handles"), flags("Flags"), out("Values"), out("Errors"),
                         out("Qualities")},
                        [](T& self, Invocation& call) {
                            auto& a = call.args;
                            return self.ReadItems(a[0], outArg(a[1]), longArg(a[2]), outArg(a[3]),
                                                  outArg(a[4]), outArg(a[5]));
                        })
                .method(DispIdWriteItems, "WriteItems", VT_EMPTY,
                        {in("Names"), inOut("Handles"), in("Values"), out("Errors"), out("Qualities")},
                        [](T& self, Invocation& call) {
                            auto& a = call.args;
                            return self.WriteItems(a[0], outArg(a[1]), a[2], outArg(a[3]), outArg(a[4]));
                        })
                .method(DispIdAdviseItems, "AdviseItems", VT_EMPTY,
                        {in("Names"), inOut("ServerHandles"), in("ClientHandles"), optionalIn("Callback"),
                         flags("Flags"), optionalIn("DeadBands"), optionalIn("UpdateRates"),
                         out("RevisedRates"), cookieRef(), out("Errors"), optionalIn("Reserved")},
                        [](T& self, Invocation& call) {
                            auto& a = call.args;
                            return self.AdviseItems(a[0], outArg(a[1]), a[2], unknownArg(a[3]), longArg(a[4]),
                                                    a[5], a[6], outArg(a[7]), longRefArg(a[8]), outArg(a[9]),
                                                    a[10]);
                        }));
        return table;
    }
};

class EngineVariables2Dual : public platform::com::Dispatchable<EngineVariables2Dual, IEngineVariables2> {
public:
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }

    static const platform::com::DispatchTable<EngineVariables2Dual>& dispatchTable()
    {
        using namespace detail;
        using T = EngineVariables2Dual;
        using platform::com::Invocation;
        static const auto table = addAdviseControl(
            platform::com::DispatchTable<T>(IEngineVariables2::iid, "IEngineVariables2")
                .method(DispIdReadItems, "ReadItems", VT_EMPTY,
                        {in("Names"), optionalIn("Handles"), flags("Flags"), out("Values"), out("Errors"),
                         out("Qualities"), out("Reserved1"), out("Reserved2")},
                        [](T& self, Invocation& call) {
                            auto& a = call.args;
                            return self.ReadItems(a[0], a[1], longArg(a[2]), outArg(a[3]), outArg(a[4]),
                                                  outArg(a[5]), outArg(a[6]), outArg(a[7]));
                        })
                .method(DispIdWriteItems, "WriteItems", VT_EMPTY,
                        {optionalIn("Names"), optionalIn("Handles"), in("Values"), out("Errors")},
                        [](T& self, Invocation& call) {
                            auto& a = call.args;
                            return self.WriteItems(a[0], a[1], a[2], outArg(a[3]));
                        })
                .method(
                    DispIdAdviseItems, "AdviseItems", VT_EMPTY,
                    {optionalIn("Names"), in("ServerHandles"), in("ClientHandles"), optionalIn("Callback"),
                     flags("Flags"), optionalIn("DeadBands"), optionalIn("UpdateRates"), out("RevisedRates"),
                     cookieRef(), out("Errors"), optionalIn("Reserved")},
                    [](T& self, Invocation& call) {
                        auto& a = call.args;
                        return self.AdviseItems(a[0], a[1], a[2], unknownArg(a[3]), longArg(a[4]), a[5], a[6],
                                                outArg(a[7]), longRefArg(a[8]), outArg(a[9]), a[10]);
                    })
                .method(DispIdCreateItems, "CreateItems", VT_EMPTY,
                        {inOut("Handles"), inOut("Names"), out("CanonicalNames"), out("ValueTypes"),
                         out("Errors")},
                        [](T& self, Invocation& call) {
                            auto& a = call.args;
                            return self.CreateItems(outArg(a[0]), outArg(a[1]), outArg(a[2]), outArg(a[3]),
                                                    outArg(a[4]));
                        }));
        return table;
    }
};

class EngineDataSinkDual : public platform::com::Dispatchable<EngineDataSinkDual, IEngineDataSink> {
public:
    static const platform::com::DispatchTable<EngineDataSinkDual>& dispatchTable()
    {
        using namespace detail;
        using T = EngineDataSinkDual;
        static const auto table = platform::com::DispatchTable<T>(IEngineDataSink::iid, "IEngineDataSink")
                                      .method(DispIdOnDataChange, "OnDataChange", VT_EMPTY,
                                              {in("Values"), in("Qualities"), in("ClientHandles")},
                                              [](T& self, platform::com::Invocation& call) {
                                                  auto& a = call.args;
                                                  return self.OnDataChange(a[0], a[1], a[2]);
                                              });
        return table;
    }
};

class EngineDataSink2Dual : public platform::com::Dispatchable<EngineDataSink2Dual, IEngineDataSink2> {
public:
    static const platform::com::DispatchTable<EngineDataSink2Dual>& dispatchTable()
    {
        using namespace detail;
        using T = EngineDataSink2Dual;
        static const auto table =
            platform::com::DispatchTable<T>(IEngineDataSink2::iid, "IEngineDataSink2")
                .method(DispIdOnDataChange, "OnDataChange", VT_EMPTY,
                        {in("Values"), optionalIn("Reserved1"), in("ClientHandles"), optionalIn("Qualities"),
                         optionalIn("Reserved2"), optionalIn("Errors")},
                        [](T& self, platform::com::Invocation& call) {
                            auto& a = call.args;
                            return self.OnDataChange(a[0], a[1], a[2], a[3], a[4], a[5]);
                        });
        return table;
    }
};

} // namespace varctl::engine
