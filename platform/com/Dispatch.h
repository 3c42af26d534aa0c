/*
 * Declares the late-bound call surface: IDispatch maps member names to DISPIDs and runs Invoke
 * with a DispParams argument list, while ITypeInfo describes those members as FuncDesc and VarDesc
 * records under a TypeAttr header. The DISPATCH_ bits choose how Invoke treats a member, and
 * InvokeKind reuses the same values inside descriptions. makeTypeInfo builds an ITypeInfo from
 * plain descriptions, and the free helpers wrap name lookup plus one Invoke for property reads,
 * writes and method calls.
 */
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

// Standard and ambient member identifiers the system uses.
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_ABOUTBOX = -552;
constexpr DISPID DISPID_AMBIENT_DISPLAYNAME = -702;
constexpr DISPID DISPID_AMBIENT_USERMODE = -709;

constexpr LCID LOCALE_NEUTRAL = 0;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;

// Bit flags for Invoke's `flags`. Dispatch tables test each bit on its own, so when a put bit and
// the get bit are both set, a property is treated as a put.
enum : std::uint16_t {
    DISPATCH_METHOD = 0x1,
    DISPATCH_PROPERTYGET = 0x2,
    DISPATCH_PROPERTYPUT = 0x4,
    DISPATCH_PROPERTYPUTREF = 0x8,
};

enum : std::uint16_t {
    FUNCFLAG_FRESTRICTED = 0x1,
    FUNCFLAG_FSOURCE = 0x2,
    FUNCFLAG_FBINDABLE = 0x4,
    FUNCFLAG_FREQUESTEDIT = 0x8,
    FUNCFLAG_FDISPLAYBIND = 0x10,
    FUNCFLAG_FDEFAULTBIND = 0x20,
    FUNCFLAG_FHIDDEN = 0x40,
    FUNCFLAG_FDEFAULTCOLLELEM = 0x100,
    FUNCFLAG_FUIDEFAULT = 0x200,
    FUNCFLAG_FNONBROWSABLE = 0x400,
    FUNCFLAG_FIMMEDIATEBIND = 0x1000,
};

enum : std::uint16_t {
    VARFLAG_FREADONLY = 0x1,
    VARFLAG_FSOURCE = 0x2,
    VARFLAG_FBINDABLE = 0x4,
    VARFLAG_FDEFAULTBIND = 0x20,
    VARFLAG_FHIDDEN = 0x40,
    VARFLAG_FRESTRICTED = 0x80,
    VARFLAG_FNONBROWSABLE = 0x400,
};

enum : std::uint16_t {
    PARAMFLAG_FIN = 0x1,
    PARAMFLAG_FOUT = 0x2,
    PARAMFLAG_FOPT = 0x10,
};

// Same values as DISPATCH_METHOD through DISPATCH_PROPERTYPUTREF, bit for bit.
enum class InvokeKind : std::uint16_t {
    Func = 1,
    PropertyGet = 2,
    PropertyPut = 4,
    PropertyPutRef = 8,
};

enum class TypeKind : std::uint16_t {
    Interface = 3,
    Dispatch = 4,
    CoClass = 5,
};

// Arguments in call order (first argument first). A property put carries the
// new value as its last argument.
struct DispParams {
    std::vector<platform::com::Variant> args;
    // Dispatch tables reject any named argument for a method with DISP_E_NONAMEDARGS.
    std::vector<DISPID> namedArgs;
};

// What a member that failed with DISP_E_EXCEPTION tells its caller.
struct ExcepInfo {
    std::uint16_t code = 0;
    std::string source;
    std::string description;
    std::string helpFile;
    std::uint32_t helpContext = 0;
    // raiseException sets this together with description and source, and clears every other field.
    HRESULT scode = S_OK;
};

struct ParamDesc {
    std::string name;
    // When this includes VT_BYREF, dispatch tables require the argument's exact type and a
    // non-null pointer instead of converting it.
    VARTYPE type = VT_VARIANT;
    // PARAMFLAG_FOPT lets a caller omit the argument or pass a missing one; it then arrives as
    // Variant::missing().
    std::uint16_t flags = PARAMFLAG_FIN;
};

struct FuncDesc {
    DISPID memid = 0;
    std::string name;
    // A writable property in a dispatch table appears as two FuncDescs with the same memid: a
    // PropertyGet, then a PropertyPut with one value parameter.
    InvokeKind invokeKind = InvokeKind::Func;
    VARTYPE returnType = VT_EMPTY;
    std::vector<ParamDesc> params;
    std::uint16_t flags = 0;
};

struct VarDesc {
    DISPID memid = 0;
    std::string name;
    VARTYPE type = VT_VARIANT;
    std::uint16_t flags = 0;
};

struct TypeAttr {
    platform::com::Guid guid;
    std::string name;
    TypeKind kind = TypeKind::Dispatch;
    // The described type info replaces both counts with the sizes of its function and variable
    // lists.
    std::uint16_t funcCount = 0;
    std::uint16_t varCount = 0;
};

struct ITypeInfo : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{00020401-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    virtual HRESULT GetTypeAttr(TypeAttr& out) = 0;
    virtual HRESULT GetFuncDesc(std::uint32_t index, FuncDesc& out) = 0;
    virtual HRESULT GetVarDesc(std::uint32_t index, VarDesc& out) = 0;
    // The member's name first, then its parameters' names.
    virtual HRESULT GetNames(DISPID memid, std::vector<std::string>& names) = 0;
    virtual HRESULT GetIDsOfNames(const std::string* names, std::uint32_t count, DISPID* ids) = 0;
    virtual HRESULT GetDocumentation(DISPID memid, std::string* name, std::string* doc) = 0;
};

struct IDispatch : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{00020400-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const platform::com::Guid& riid, const std::string* names,
                                  std::uint32_t count, LCID lcid, DISPID* ids) = 0;
    // `argError`, when given, receives the index (in call order) of the
    // argument that caused DISP_E_TYPEMISMATCH or DISP_E_PARAMNOTFOUND.
    virtual HRESULT Invoke(DISPID member, LCID lcid, std::uint16_t flags, DispParams& params,
                           platform::com::Variant* result, ExcepInfo* excep, std::uint32_t* argError) = 0;
};

namespace platform::com {

// Type information made from descriptions, for classes that declare their
// members as data (dispatch tables, the widget adapter).
ComPtr<ITypeInfo> makeTypeInfo(TypeAttr attr, std::vector<FuncDesc> funcs, std::vector<VarDesc> vars);

// Late-bound helpers used throughout: by name, neutral locale.
[[nodiscard]] HRESULT dispIdOf(IDispatch* d, const std::string& name, DISPID& id, LCID lcid = LOCALE_NEUTRAL);
// `out` is assigned only on success, so a failed read leaves it untouched.
[[nodiscard]] HRESULT getProperty(IDispatch* d, DISPID id, Variant& out, LCID lcid = LOCALE_NEUTRAL);
[[nodiscard]] HRESULT putProperty(IDispatch* d, DISPID id, const Variant& value, LCID lcid = LOCALE_NEUTRAL);
[[nodiscard]] HRESULT getProperty(IDispatch* d, const std::string& name, Variant& out);
[[nodiscard]] HRESULT putProperty(IDispatch* d, const std::string& name, const Variant& value);
// Arguments in call order; BYREF arguments receive outputs.
[[nodiscard]] HRESULT callMethod(IDispatch* d, DISPID id, std::vector<Variant> args,
                                 Variant* result = nullptr, ExcepInfo* excep = nullptr);
// Resolves the name first; a lookup failure is returned without calling Invoke.
[[nodiscard]] HRESULT callMethod(IDispatch* d, const std::string& name, std::vector<Variant> args,
                                 Variant* result = nullptr, ExcepInfo* excep = nullptr);

} // namespace platform::com
