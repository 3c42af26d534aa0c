#pragma once

// What both link kinds share: the codes they use, a bounded view of the
// arrays engines return, array builders, the status of a caught exception
// and the IDispatch of an object without members.

#include "varctl/control/Status.h"
#include "varctl/engine/ItemCodes.h"

#include "platform/com/Dispatch.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>

namespace varctl::link {

// The elements of a one-dimensional array, counted from the array's own
// lower bound: engines answer with the bounds of the names they were given
// or with 0, and element i is item i either way. A VARIANT that holds no
// one-dimensional array has no elements. Nothing is read past the end.
class ItemArray {
public:
    explicit ItemArray(const platform::com::Variant& v) noexcept;

    bool IsArray() const noexcept { return m_array != nullptr; }
    std::size_t Count() const noexcept { return m_array ? m_array->size() : 0; }
    // The element, by-reference variants resolved; nullptr past the end.
    const platform::com::Variant* At(std::size_t i) const noexcept;
    // The element as a 32-bit integer; nullopt past the end or for a non-number.
    std::optional<std::int32_t> IntAt(std::size_t i) const noexcept;
    // A quality: element types with both low bits set (VT_I4) are read as
    // 32 bits, others (VT_I2) as signed 16 bits widened.
    std::optional<std::int32_t> QualityAt(std::size_t i) const noexcept;
    // The element's low 16 bits as a signed value.
    std::optional<std::int32_t> Int16At(std::size_t i) const noexcept;

private:
    const platform::com::SafeArray* m_array = nullptr;
};

// How many leading items all the given arrays answer.
std::size_t CommonCount(std::initializer_list<const ItemArray*> arrays) noexcept;

// A one-dimensional array of `count` zero elements with lower bound `lower`;
// the creation's status on failure (E_OUTOFMEMORY when memory ran out).
[[nodiscard]] HRESULT MakeVector(VARTYPE element, std::size_t count, std::int32_t lower,
                                 platform::com::SafeArray& out) noexcept;
// A one-element array holding `value`.
[[nodiscard]] HRESULT MakeSingle(VARTYPE element, const platform::com::Variant& value,
                                 platform::com::Variant& out) noexcept;

// The same, raising std::bad_alloc (or OleException) on failure.
platform::com::SafeArray NewVector(VARTYPE element, std::size_t count, std::int32_t lower = 0);

// What a memory failure makes of an operation's result.
enum class MemoryStatus {
    Failure,
    OutOfMemory
};

// The result of an operation that caught `error`: a failed platform call its
// status with QZ_OLE_EXCEPTION_BITS, a memory failure QZ_E_FAILURE or
// QZ_E_OUTOFMEMORY as `memory` says, anything else QZ_E_FAILURE.
HRESULT StatusOfException(std::exception_ptr error, MemoryStatus memory) noexcept;

// Runs an operation; whatever it raises becomes its result.
template <typename Operation>
HRESULT Guarded(MemoryStatus memory, Operation&& operation) noexcept
{
    try {
        return operation();
    } catch (...) {
        return StatusOfException(std::current_exception(), memory);
    }
}

// A value as it goes into an array of values: one level of VT_BYREF|VT_VARIANT resolved.
platform::com::Variant Dereferenced(const platform::com::Variant& value);

// IDispatch of the links' own automation interface, which has no members.
namespace memberless {
HRESULT GetTypeInfoCount(std::uint32_t* count) noexcept;
HRESULT GetTypeInfo(ITypeInfo** info) noexcept;
HRESULT GetIDsOfNames(std::uint32_t count, DISPID* ids) noexcept;
} // namespace memberless

} // namespace varctl::link
