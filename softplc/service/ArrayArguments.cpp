/*
 * Checks the array arguments a caller passes and unpacks them into plain vectors. Each argument is
 * first followed through any reference, and only one-dimensional arrays are accepted. Integer and
 * real lists share one routine that filters each element by type and converts it to a 32-bit
 * integer or a float. Names are returned as pointers into the argument itself, so they stay usable
 * only while that argument does.
 */
#include "softplc/service/ArrayArguments.h"

namespace softplc::service::arguments {

namespace {

// The accepted integer VARTYPEs, signed and unsigned, from 8 to 64 bits. Whether a value fits in
// 32 bits is left to the later conversion.
bool integerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool numericType(VARTYPE vt) { return integerType(vt) || vt == VT_R4 || vt == VT_R8; }

// Converts every element to `to` after checking its type with `accept`.
template <typename T, typename Accept, typename Take>
HRESULT convertAll(const platform::com::Variant& arg, VARTYPE to, Accept accept, Take take,
                   std::vector<T>& out)
{
    // An array of VARIANTs passes the element-type check and is then checked element by element,
    // so it may mix types. `out` is cleared only after these checks, and a failure inside the loop
    // leaves the elements converted so far in it.
    const platform::com::SafeArray* array = vectorOf(arg);
    if (!array)
        return E_INVALIDARG;
    const VARTYPE element = array->elementType();
    if (element != VT_VARIANT && !accept(element))
        return E_INVALIDARG;
    out.clear();
    out.reserve(array->size());
    platform::com::Variant converted;
    for (const platform::com::Variant& e : array->elements()) {
        const platform::com::Variant& v = e.target();
        // VT_BYREF is stripped, so a by-reference element of an accepted type passes the same
        // filter as a plain one.
        if (!accept(static_cast<VARTYPE>(v.vt() & ~VT_BYREF)))
            return E_INVALIDARG;
        if (v.vt() == to) {
            out.push_back(take(v));
            continue;
        }
        // For integers, a VT_I8 element holding 5000000000 passes integerType but fails this
        // conversion to VT_I4, and the whole array gives E_INVALIDARG.
        if (FAILED(platform::com::Variant::changeType(converted, v, to)))
            return E_INVALIDARG;
        out.push_back(take(converted));
    }
    return S_OK;
}

} // namespace

bool absent(const platform::com::Variant& arg) noexcept
{
    const platform::com::Variant& v = arg.target();
    return v.isMissing() || v.vt() == VT_EMPTY || v.vt() == VT_NULL;
}

const platform::com::SafeArray* vectorOf(const platform::com::Variant& arg) noexcept
{
    const platform::com::SafeArray* array = arg.target().array();
    // Multi-dimensional arrays give nullptr here, so every caller works with a plain vector and
    // its own lower bound.
    if (!array || array->dimensions() != 1)
        return nullptr;
    return array;
}

platform::com::SafeArray* mutableVectorOf(platform::com::Variant& arg) noexcept
{
    return const_cast<platform::com::SafeArray*>(vectorOf(arg));
}

HRESULT names(const platform::com::Variant& arg, std::vector<const std::string*>& out)
{
    const platform::com::SafeArray* array = vectorOf(arg);
    if (!array || (array->elementType() != VT_BSTR && array->elementType() != VT_VARIANT))
        return E_INVALIDARG;
    out.clear();
    out.reserve(array->size());
    for (const platform::com::Variant& e : array->elements()) {
        const platform::com::Variant& v = e.target();
        // A VARIANT element holding anything but text, or a by-reference BSTR with a null pointer,
        // gives a nullptr entry rather than failing the call.
        if (v.vt() == VT_BSTR)
            out.push_back(&v.bstr());
        else if (v.vt() == (VT_BYREF | VT_BSTR) && v.byRefPointer())
            out.push_back(v.ref<std::string>());
        else
            out.push_back(nullptr);
    }
    return S_OK;
}

HRESULT integers(const platform::com::Variant& arg, std::vector<std::int32_t>& out)
{
    return convertAll(
        arg, VT_I4, integerType, [](const platform::com::Variant& v) { return v.i4(); }, out);
}

HRESULT reals(const platform::com::Variant& arg, std::vector<float>& out)
{
    return convertAll(
        arg, VT_R4, numericType, [](const platform::com::Variant& v) { return v.r4(); }, out);
}

// A null argument pointer gives nullptr, the same as an array the service cannot write 32-bit
// integers into.
platform::com::SafeArray* writableIntegers(platform::com::Variant* arg) noexcept
{
    if (!arg)
        return nullptr;
    platform::com::SafeArray* array = mutableVectorOf(*arg);
    if (!array || (array->elementType() != VT_I4 && array->elementType() != VT_VARIANT))
        return nullptr;
    return array;
}

} // namespace softplc::service::arguments
