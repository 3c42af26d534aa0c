/*
 * Helpers shared by both link kinds. ItemArray gives bounded, integer-converting access to the
 * one-dimensional arrays engines return. MakeVector, NewVector and MakeSingle build
 * one-dimensional arrays. StatusOfException turns a caught exception into the HRESULT an operation
 * returns. The memberless functions answer IDispatch for an interface with no members. An
 * ItemArray keeps only a pointer to the array inside the Variant it was built from, so that
 * Variant must outlive the view.
 */
#include "varctl/link/LinkSupport_p.h"

#include "varctl/link/LinkExceptions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace varctl::link {

using platform::com::SafeArray;
using platform::com::Variant;

namespace {

// Integers of every width, and numbers that fit, as 64 bits.
std::optional<std::int64_t> IntegerOf(const Variant& v) noexcept
{
    // Types not listed here, such as strings and dispatch pointers, give nullopt; callers then
    // fall back to their value_or defaults.
    switch (v.vt()) {
    case VT_I1:
        return v.i1();
    case VT_UI1:
        return v.ui1();
    case VT_I2:
        return v.i2();
    case VT_UI2:
        return v.ui2();
    case VT_I4:
    case VT_INT:
        return v.i4();
    case VT_UI4:
    case VT_UINT:
        return v.ui4();
    case VT_I8:
        return v.i8();
    case VT_UI8:
        // A VT_UI8 value above the int64 range wraps to a negative number.
        return static_cast<std::int64_t>(v.ui8());
    case VT_ERROR:
        return v.scode();
    case VT_BOOL:
        return v.boolVal();
    case VT_R4:
    case VT_R8: {
        const double d = v.vt() == VT_R4 ? v.r4() : v.r8();
        // The 9.0e18 bound keeps the cast below the int64 maximum (about 9.22e18), where a
        // double-to-integer cast is undefined. NaN and infinities are refused too. Other values
        // are truncated toward zero: 2.7 gives 2 and -2.7 gives -2.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    default:
        return std::nullopt;
    }
}

// These keep only the low bits and read them as signed. For example, Low32(0x100000005) is 5.
// Low16(0xFFFF) is -1 and Low16(0x100C0) is 0xC0.
std::int32_t Low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::int32_t Low16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

} // namespace

// A multi-dimensional array is treated like no array: Count is 0 and every accessor answers
// nullopt or nullptr.
ItemArray::ItemArray(const Variant& v) noexcept
{
    const SafeArray* a = v.target().array();
    if (a && a->dimensions() == 1)
        m_array = a;
}

const Variant* ItemArray::At(std::size_t i) const noexcept
{
    if (i >= Count())
        return nullptr;
    return &m_array->elements()[i].target();
}

std::optional<std::int32_t> ItemArray::IntAt(std::size_t i) const noexcept
{
    const Variant* e = At(i);
    if (!e)
        return std::nullopt;
    const auto v = IntegerOf(*e);
    return v ? std::optional(Low32(*v)) : std::nullopt;
}

std::optional<std::int32_t> ItemArray::QualityAt(std::size_t i) const noexcept
{
    const Variant* e = At(i);
    if (!e)
        return std::nullopt;
    const auto v = IntegerOf(*e);
    if (!v)
        return std::nullopt;
    // VT_I4 (3) and VT_UI4 (19) have both low bits set. VT_I2 (2) and VT_VARIANT (12) do not, so a
    // VT_VARIANT array holding the I4 value 0x100C0 yields 0xC0.
    const bool wide = (m_array->elementType() & 3) == 3;
    return wide ? Low32(*v) : Low16(*v);
}

std::optional<std::int32_t> ItemArray::Int16At(std::size_t i) const noexcept
{
    const Variant* e = At(i);
    if (!e)
        return std::nullopt;
    const auto v = IntegerOf(*e);
    return v ? std::optional(Low16(*v)) : std::nullopt;
}

std::size_t CommonCount(std::initializer_list<const ItemArray*> arrays) noexcept
{
    // Gives the smallest count. With counts 3 and 5 the result is 3. A view without an array
    // counts 0, which makes the result 0. An empty list gives 0 rather than the starting maximum.
    std::size_t n = std::numeric_limits<std::size_t>::max();
    for (const ItemArray* a : arrays)
        n = std::min(n, a->Count());
    return arrays.size() == 0 ? 0 : n;
}

HRESULT MakeVector(VARTYPE element, std::size_t count, std::int32_t lower, SafeArray& out) noexcept
{
    // An array bound holds a 32-bit element count, so a larger count is refused instead of being
    // truncated.
    if (count > std::numeric_limits<std::uint32_t>::max())
        return E_OUTOFMEMORY;
    const SafeArray::Bound bound{lower, static_cast<std::uint32_t>(count)};
    return SafeArray::create(element, std::span(&bound, 1), out);
}

SafeArray NewVector(VARTYPE element, std::size_t count, std::int32_t lower)
{
    SafeArray a;
    const HRESULT h = MakeVector(element, count, lower, a);
    // Out-of-memory becomes std::bad_alloc, so Guarded and Carried treat it as a memory failure
    // rather than a platform-call failure.
    if (h == E_OUTOFMEMORY)
        throw std::bad_alloc();
    if (FAILED(h))
        throw OleException(h);
    return a;
}

HRESULT MakeSingle(VARTYPE element, const Variant& value, Variant& out) noexcept
{
    // Catching bad_alloc keeps this noexcept function reporting a status. The local array is freed
    // on every early return.
    try {
        SafeArray a;
        if (const HRESULT h = MakeVector(element, 1, 0, a); FAILED(h))
            return h;
        if (const HRESULT h = a.putElement(0, value); FAILED(h))
            return h;
        out = Variant(std::move(a));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT StatusOfException(std::exception_ptr error, MemoryStatus memory) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const OleException& e) {
        return static_cast<HRESULT>(static_cast<std::uint32_t>(e.Status()) | QZ_OLE_EXCEPTION_BITS);
    } catch (const std::bad_alloc&) {
        return memory == MemoryStatus::OutOfMemory ? QZ_E_OUTOFMEMORY : QZ_E_FAILURE;
    } catch (...) {
        return QZ_E_FAILURE;
    }
}

Variant Dereferenced(const Variant& value)
{
    // Only one level is resolved. A null by-reference pointer leaves the value as it is.
    if (value.vt() == (VT_BYREF | VT_VARIANT) && value.byRefPointer())
        return *value.ref<Variant>();
    return value;
}

namespace memberless {

HRESULT GetTypeInfoCount(std::uint32_t* count) noexcept
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT GetTypeInfo(ITypeInfo** info) noexcept
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
}

// Every slot of `ids` receives DISPID_UNKNOWN, since no name is known.
HRESULT GetIDsOfNames(std::uint32_t count, DISPID* ids) noexcept
{
    if (!ids)
        return E_POINTER;
    std::fill(ids, ids + count, DISPID_UNKNOWN);
    return DISP_E_UNKNOWNNAME;
}

} // namespace memberless

} // namespace varctl::link
