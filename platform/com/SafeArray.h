#pragma once

#include "platform/com/HResult.h"
#include "platform/com/VarType.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace platform::com {

namespace detail {

// Element storage of large arrays goes back to a small cache of the thread
// that frees it and serves the next array of the same size: a client that
// reads the same items in a loop otherwise returns the pages to the system
// and faults them in again on every call.
void* takeElements(std::size_t bytes);
void giveElements(void* p, std::size_t bytes) noexcept;

template <typename T>
struct ElementAllocator {
    using value_type = T;
    ElementAllocator() = default;
    template <typename U>
    ElementAllocator(const ElementAllocator<U>&) noexcept
    {}
    T* allocate(std::size_t n) { return static_cast<T*>(takeElements(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { giveElements(p, n * sizeof(T)); }
    friend bool operator==(const ElementAllocator&, const ElementAllocator&) { return true; }
};

} // namespace detail

// An N-dimensional array of one element type, each dimension with its own
// lower bound and count. Indices are given in the caller's notation t(i, j):
// indices[0] belongs to dimension 1. Storage is row-major with dimension 1
// slowest, so resizing dimension 1 keeps every element in place. Copies are
// deep; a default-constructed array has no dimensions (a "null" array).
class SafeArray {
public:
    struct Bound {
        std::int32_t lower = 0;
        std::uint32_t count = 0;
    };

    SafeArray() = default;

    static bool supportsElementType(VARTYPE vt);
    // E_INVALIDARG for no dimensions, DISP_E_BADVARTYPE for an element type
    // that arrays cannot hold; `out` is untouched on failure.
    [[nodiscard]] static HRESULT create(VARTYPE element, std::span<const Bound> bounds, SafeArray& out);
    // Shorthands for the common shapes; a type arrays cannot hold gives a null array.
    static SafeArray vector(VARTYPE element, std::uint32_t count, std::int32_t lower = 0);
    static SafeArray matrix(VARTYPE element, Bound first, Bound second);

    bool isNull() const { return m_bounds.empty(); }
    VARTYPE elementType() const { return m_element; }
    std::uint32_t dimensions() const { return static_cast<std::uint32_t>(m_bounds.size()); }
    // Dimensions count from 1; DISP_E_BADINDEX for a dimension that does not exist.
    [[nodiscard]] HRESULT lowerBound(std::uint32_t dim, std::int32_t& out) const;
    [[nodiscard]] HRESULT upperBound(std::uint32_t dim, std::int32_t& out) const;
    // {0, 0} for a dimension that does not exist.
    Bound bound(std::uint32_t dim) const;
    std::int32_t lower(std::uint32_t dim = 1) const { return bound(dim).lower; }
    std::int32_t upper(std::uint32_t dim = 1) const
    {
        const Bound b = bound(dim);
        return b.lower + static_cast<std::int32_t>(b.count) - 1;
    }
    std::uint32_t count(std::uint32_t dim = 1) const { return bound(dim).count; }
    std::size_t size() const { return m_data.size(); }

    // Element copies; DISP_E_BADINDEX outside the bounds or for the wrong number of indices.
    [[nodiscard]] HRESULT getElement(std::span<const std::int32_t> indices, Variant& out) const;
    [[nodiscard]] HRESULT getElement(std::int32_t index, Variant& out) const;
    [[nodiscard]] HRESULT getElement(std::initializer_list<std::int32_t> indices, Variant& out) const
    {
        return getElement(std::span(indices.begin(), indices.size()), out);
    }
    // Stores a value converted to the element type (any value in a VARIANT
    // array); the element is untouched when the conversion fails.
    [[nodiscard]] HRESULT putElement(std::span<const std::int32_t> indices, const Variant& value);
    [[nodiscard]] HRESULT putElement(std::int32_t index, const Variant& value);
    [[nodiscard]] HRESULT putElement(std::initializer_list<std::int32_t> indices, const Variant& value)
    {
        return putElement(std::span(indices.begin(), indices.size()), value);
    }

    // In-place access for hot paths; nullptr outside the bounds. Elements of
    // a typed array always hold the element type: write only that type.
    Variant* at(std::span<const std::int32_t> indices);
    const Variant* at(std::span<const std::int32_t> indices) const;
    Variant* at(std::int32_t index) { return at(std::span(&index, 1)); }
    const Variant* at(std::int32_t index) const { return at(std::span(&index, 1)); }

    // Every element in storage order.
    std::span<Variant> elements() { return m_data; }
    std::span<const Variant> elements() const { return m_data; }

    // New count (and optionally lower bound) of dimension 1; new elements are
    // the element type's zero value.
    [[nodiscard]] HRESULT resize(std::uint32_t count);
    [[nodiscard]] HRESULT redim(Bound first);

    friend bool operator==(const SafeArray& a, const SafeArray& b);

    // The zero value of an element type (0, "", null interface, Empty).
    static Variant zeroOf(VARTYPE element);

private:
    bool linearIndex(std::span<const std::int32_t> indices, std::size_t& out) const;

    VARTYPE m_element = VT_EMPTY;
    std::vector<Bound> m_bounds;
    std::vector<Variant, detail::ElementAllocator<Variant>> m_data;
};

} // namespace platform::com
