/*
 * Implements SafeArray, an N-dimensional array of Variants whose element storage comes from a
 * per-thread block cache. The vector's allocator calls takeElements and giveElements. A freed
 * block between kSmallestKept and kLargestKept bytes is parked in one of eight slots, up to
 * kMostKept bytes in total, and handed back to a later request of exactly the same size. A
 * thread-exit reaper frees the parked blocks and closes the cache. create checks bounds and fills
 * storage with the element type's zero value; linearIndex maps caller indices to a row-major
 * position, and at, getElement and putElement build on it.
 */
#include "platform/com/SafeArray.h"

#include "platform/com/Dispatch.h"

#include <array>
#include <limits>
#include <new>
#include <numeric>

namespace platform::com {

namespace detail {

namespace {

// A sanitizer build keeps nothing, so that a use after free is not hidden by
// a block handed out again.
#ifdef VARCTL_NO_MEMORY_CACHES
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif

// Smaller blocks are cheap for the allocator; larger ones are not kept.
constexpr std::size_t kSmallestKept = 16 * 1024;
constexpr std::size_t kLargestKept = 2 * 1024 * 1024;
constexpr std::size_t kMostKept = 4 * 1024 * 1024;

// Trivially destructible, so that arrays freed by later destructors of the
// same thread still find it (closed then).
struct ElementCache {
    // One parked block with its exact byte size; a slot with a null p is free.
    struct Slot {
        void* p;
        std::size_t bytes;
    };
    std::array<Slot, 8> slots;
    // kept is the byte total of all parked blocks and stays at or below kMostKept. nextVictim is
    // the slot evicted next, round-robin, when a slot or budget is needed.
    std::size_t kept;
    std::size_t nextVictim;
    // The reaper sets closed at thread exit. From then on every give deletes at once and every
    // take allocates fresh.
    bool closed;
};

// constinit with a zero initializer means the cache needs no per-thread constructor or lazy-init
// guard. Reads from any later destructor therefore see valid, zeroed state.
constinit thread_local ElementCache t_cache{};

// Frees one parked block, takes its size off kept, and marks the slot free.
void evict(ElementCache::Slot& slot) noexcept
{
    ::operator delete(slot.p);
    t_cache.kept -= slot.bytes;
    slot = {};
}

// Frees what the thread keeps when it ends.
struct CacheReaper {
    // armed exists only to be written. giveElements touches t_reaper so that, in every thread that
    // parks a block, the thread-local is constructed and its destructor registered for thread
    // exit.
    bool armed = false;
    ~CacheReaper()
    {
        // Runs at thread exit. It goes through evict so that kept drops back to zero along with
        // the slots.
        for (ElementCache::Slot& slot : t_cache.slots) {
            if (slot.p)
                evict(slot);
        }
        t_cache.closed = true;
    }
};

thread_local CacheReaper t_reaper;

} // namespace

void* takeElements(std::size_t bytes)
{
    // Only an exact size match is reused. Blocks below kSmallestKept are never parked, so smaller
    // requests skip the scan.
    if (kKeepBlocks && bytes >= kSmallestKept && !t_cache.closed) {
        for (ElementCache::Slot& slot : t_cache.slots) {
            if (slot.p && slot.bytes == bytes) {
                void* p = slot.p;
                t_cache.kept -= bytes;
                slot = {};
                return p;
            }
        }
    }
    // Reached on a miss, for small sizes, after the thread's cache is closed, or in builds that
    // keep nothing.
    return ::operator new(bytes);
}

void giveElements(void* p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    // Blocks above kLargestKept are never parked. Any single parked block is therefore at most
    // half of kMostKept, so it always fits once others are evicted.
    if (!kKeepBlocks || bytes < kSmallestKept || bytes > kLargestKept || t_cache.closed) {
        ::operator delete(p);
        return;
    }
    t_reaper.armed = true;
    ElementCache::Slot* free = nullptr;
    for (ElementCache::Slot& slot : t_cache.slots) {
        if (!slot.p) {
            free = &slot;
            break;
        }
    }
    // Evicts round-robin until there is both a free slot and room in the budget. Example: with 3
    // MiB parked in full slots and a 2 MiB block arriving, the victim slot is evicted and reused.
    // If the total would still exceed 4 MiB, the next slot is evicted too.
    while (!free || t_cache.kept + bytes > kMostKept) {
        ElementCache::Slot& victim = t_cache.slots[t_cache.nextVictim];
        t_cache.nextVictim = (t_cache.nextVictim + 1) % t_cache.slots.size();
        if (victim.p)
            evict(victim);
        // When no free slot was found, the slot emptied by eviction becomes the target. A free
        // slot already chosen stays chosen.
        if (!free)
            free = &victim;
    }
    *free = {p, bytes};
    t_cache.kept += bytes;
}

} // namespace detail

// These are the element types create accepts. zeroOf gives each a typed zero, except VT_VARIANT,
// whose zero is Empty.
bool SafeArray::supportsElementType(VARTYPE vt)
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
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_BOOL:
    case VT_ERROR:
    case VT_VARIANT:
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return true;
    default:
        return false;
    }
}

// Each case uses the factory or constructor whose VARTYPE equals the element type exactly, because
// VT_I4 and VT_INT, like VT_UI4 and VT_UINT, share a C++ type. Any type not listed, VT_VARIANT
// included, gives Empty.
Variant SafeArray::zeroOf(VARTYPE element)
{
    switch (element) {
    case VT_I1:
        return Variant::fromI1(0);
    case VT_I2:
        return Variant(std::int16_t{0});
    case VT_I4:
        return Variant(std::int32_t{0});
    case VT_I8:
        return Variant::fromI8(0);
    case VT_INT:
        return Variant::fromInt(0);
    case VT_UI1:
        return Variant(std::uint8_t{0});
    case VT_UI2:
        return Variant::fromUI2(0);
    case VT_UI4:
        return Variant::fromUI4(0);
    case VT_UI8:
        return Variant::fromUI8(0);
    case VT_UINT:
        return Variant::fromUInt(0);
    case VT_R4:
        return Variant(0.0f);
    case VT_R8:
        return Variant(0.0);
    case VT_BSTR:
        return Variant(std::string());
    case VT_BOOL:
        return Variant(false);
    case VT_ERROR:
        return Variant::error(S_OK);
    case VT_DISPATCH:
        return Variant(static_cast<IDispatch*>(nullptr));
    case VT_UNKNOWN:
        return Variant::fromUnknown(nullptr);
    default:
        return Variant();
    }
}

HRESULT SafeArray::create(VARTYPE element, std::span<const Bound> bounds, SafeArray& out)
{
    if (bounds.empty())
        return E_INVALIDARG;
    if (!supportsElementType(element))
        return DISP_E_BADVARTYPE;
    // total is the element count, the product of all counts; bounds {1,3} and {0,4} give 12. A
    // zero count makes total zero. A product beyond about 2^40 elements is refused as
    // E_OUTOFMEMORY before anything is allocated.
    std::size_t total = 1;
    for (const Bound& b : bounds) {
        // Every index must be representable: lower + count - 1 <= INT32_MAX.
        if (b.count > 0 &&
            std::int64_t(b.lower) + std::int64_t(b.count) - 1 > std::numeric_limits<std::int32_t>::max())
            return E_INVALIDARG;
        if (b.count > 0 && total > (std::size_t(1) << 40) / b.count)
            return E_OUTOFMEMORY;
        total *= b.count;
    }
    // The array is built in a local and moved into out only after every allocation has succeeded.
    try {
        SafeArray a;
        a.m_element = element;
        a.m_bounds.assign(bounds.begin(), bounds.end());
        // A VARIANT array starts Empty, which is what a new variant is.
        if (element == VT_VARIANT)
            a.m_data.resize(total);
        else
            a.m_data.assign(total, zeroOf(element));
        out = std::move(a);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

SafeArray SafeArray::vector(VARTYPE element, std::uint32_t count, std::int32_t lower)
{
    SafeArray a;
    // The create result is dropped, so an unsupported type or a bad bound leaves a default, null
    // array.
    const Bound b{lower, count};
    (void)create(element, std::span(&b, 1), a);
    return a;
}

SafeArray SafeArray::matrix(VARTYPE element, Bound first, Bound second)
{
    SafeArray a;
    const Bound b[2] = {first, second};
    (void)create(element, b, a);
    return a;
}

// Dimension numbers are 1-based as in the caller's notation, so dim selects m_bounds[dim - 1].
HRESULT SafeArray::lowerBound(std::uint32_t dim, std::int32_t& out) const
{
    if (dim < 1 || dim > m_bounds.size())
        return DISP_E_BADINDEX;
    out = m_bounds[dim - 1].lower;
    return S_OK;
}

HRESULT SafeArray::upperBound(std::uint32_t dim, std::int32_t& out) const
{
    if (dim < 1 || dim > m_bounds.size())
        return DISP_E_BADINDEX;
    const Bound& b = m_bounds[dim - 1];
    // A dimension with count 0 gives an upper bound one below its lower bound; lower 0 gives -1.
    out = b.lower + static_cast<std::int32_t>(b.count) - 1;
    return S_OK;
}

SafeArray::Bound SafeArray::bound(std::uint32_t dim) const
{
    if (dim < 1 || dim > m_bounds.size())
        return {};
    return m_bounds[dim - 1];
}

bool SafeArray::linearIndex(std::span<const std::int32_t> indices, std::size_t& out) const
{
    // A null array, or a call with the wrong number of indices, maps to no element.
    if (indices.size() != m_bounds.size() || m_bounds.empty())
        return false;
    std::size_t linear = 0;
    // Storage is row-major with dimension 1 slowest. For bounds {1,3} and {0,4}, indices (2, 3)
    // give offsets 1 and 3, so linear = (0*3 + 1)*4 + 3 = 7. Offsets are computed in 64 bits, so
    // subtracting the lower bound from any int32 index cannot overflow.
    for (std::size_t d = 0; d < m_bounds.size(); ++d) {
        const std::int64_t offset = std::int64_t(indices[d]) - m_bounds[d].lower;
        if (offset < 0 || offset >= std::int64_t(m_bounds[d].count))
            return false;
        linear = linear * m_bounds[d].count + static_cast<std::size_t>(offset);
    }
    out = linear;
    return true;
}

const Variant* SafeArray::at(std::span<const std::int32_t> indices) const
{
    std::size_t i = 0;
    if (!linearIndex(indices, i))
        return nullptr;
    return &m_data[i];
}

Variant* SafeArray::at(std::span<const std::int32_t> indices)
{
    // The mutable overload reuses the const lookup. Casting away const is allowed because the
    // object itself is non-const in this overload.
    return const_cast<Variant*>(std::as_const(*this).at(indices));
}

HRESULT SafeArray::getElement(std::span<const std::int32_t> indices, Variant& out) const
{
    const Variant* e = at(indices);
    if (!e)
        return DISP_E_BADINDEX;
    out = *e;
    return S_OK;
}

HRESULT SafeArray::getElement(std::int32_t index, Variant& out) const
{
    return getElement(std::span(&index, 1), out);
}

HRESULT SafeArray::putElement(std::span<const std::int32_t> indices, const Variant& value)
{
    Variant* e = at(indices);
    if (!e)
        return DISP_E_BADINDEX;
    // A VARIANT array stores the value with any reference resolved, so no element points into
    // caller storage. Typed arrays store the converted value instead.
    if (m_element == VT_VARIANT) {
        *e = value.dereferenced();
        return S_OK;
    }
    Variant converted;
    if (HRESULT h = Variant::changeType(converted, value, m_element); FAILED(h))
        return h;
    *e = std::move(converted);
    return S_OK;
}

HRESULT SafeArray::putElement(std::int32_t index, const Variant& value)
{
    return putElement(std::span(&index, 1), value);
}

HRESULT SafeArray::resize(std::uint32_t count)
{
    if (m_bounds.empty())
        return E_INVALIDARG;
    // resize keeps dimension 1's current lower bound.
    return redim({m_bounds[0].lower, count});
}

HRESULT SafeArray::redim(Bound first)
{
    if (m_bounds.empty())
        return E_INVALIDARG;
    // Same rule as create: the highest index of dimension 1 must still fit in int32.
    if (first.count > 0 &&
        std::int64_t(first.lower) + std::int64_t(first.count) - 1 > std::numeric_limits<std::int32_t>::max())
        return E_INVALIDARG;
    // inner is the element count of one slice across dimensions 2 to N. Because dimension 1 is
    // slowest, growing appends whole slices at the end and shrinking drops them from the end. A
    // 2-by-3 array redimmed to 4-by-3 keeps its first 6 elements and gains 6 zeros.
    std::size_t inner = 1;
    for (std::size_t d = 1; d < m_bounds.size(); ++d)
        inner *= m_bounds[d].count;
    if (first.count > 0 && inner > (std::size_t(1) << 40) / first.count)
        return E_OUTOFMEMORY;
    try {
        m_data.resize(inner * first.count, zeroOf(m_element));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Bounds change only after storage has been resized; a failed allocation returns before they
    // are touched.
    m_bounds[0] = first;
    return S_OK;
}

bool operator==(const SafeArray& a, const SafeArray& b)
{
    // Element data is compared before per-dimension bounds. Arrays with equal data and the same
    // dimension count can still differ in shape, such as 2-by-6 and 3-by-4, which the loop
    // catches.
    if (a.m_element != b.m_element || a.m_bounds.size() != b.m_bounds.size() || a.m_data != b.m_data)
        return false;
    for (std::size_t d = 0; d < a.m_bounds.size(); ++d) {
        if (a.m_bounds[d].lower != b.m_bounds[d].lower || a.m_bounds[d].count != b.m_bounds[d].count)
            return false;
    }
    return true;
}

} // namespace platform::com
