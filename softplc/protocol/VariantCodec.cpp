/*
 * Writes COM Variants to the wire and reads them back. A value is its 2-byte VARTYPE followed by
 * its payload. An array is VT_ARRAY combined with its element type, then a dimension count, a
 * lower bound and count per dimension, and then its elements. In VT_VARIANT arrays the elements
 * are whole values again, nested up to kMaxDepth. Both directions recurse through
 * encodeAt/encodeArray and decodeAt/decodeArray, charging every array's elements to a Budget
 * shared by all values of one frame. encode() undoes both written bytes and budget on failure, and
 * the decoders check claimed sizes against the limits and the bytes left before they allocate.
 */
#include "softplc/protocol/VariantCodec.h"

#include "platform/com/SafeArray.h"

#include <cstring>
#include <limits>
#include <vector>

namespace softplc::protocol {

using platform::com::SafeArray;
using platform::com::Variant;

namespace {

// Bytes the smallest element of a type takes on the wire: a claimed count is
// checked against the bytes left before anything is allocated.
std::size_t minWireSize(VARTYPE t)
{
    switch (t) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    // A VARIANT element is at least its own 2-byte type code.
    case VT_VARIANT:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
    case VT_BSTR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
        return 8;
    default:
        return 1;
    }
}

void writeScalar(WireWriter& w, VARTYPE t, const Variant& v)
{
    // VT_EMPTY and VT_NULL fall to the default and write no payload, which matches their fixedSize
    // of 0.
    switch (t) {
    case VT_I1:
        w.u8(static_cast<std::uint8_t>(v.i1()));
        break;
    case VT_UI1:
        w.u8(v.ui1());
        break;
    case VT_I2:
        w.u16(static_cast<std::uint16_t>(v.i2()));
        break;
    case VT_UI2:
        w.u16(v.ui2());
        break;
    case VT_BOOL:
        w.u16(static_cast<std::uint16_t>(v.boolVal()));
        break;
    case VT_I4:
    case VT_INT:
        w.i32(v.i4());
        break;
    case VT_UI4:
    case VT_UINT:
        w.u32(v.ui4());
        break;
    case VT_ERROR:
        w.i32(v.scode());
        break;
    case VT_R4:
        w.f32(v.r4());
        break;
    case VT_I8:
        w.u64(static_cast<std::uint64_t>(v.i8()));
        break;
    case VT_UI8:
        w.u64(v.ui8());
        break;
    case VT_R8:
        w.f64(v.r8());
        break;
    case VT_BSTR:
        w.text(v.bstr());
        break;
    default:
        break;
    }
}

// Payload bytes of a scalar of fixed size; -1 for text and for types that
// are no scalars.
int fixedSize(VARTYPE t)
{
    switch (t) {
    // Empty and null carry no payload, so inside a VARIANT array they take only their type code.
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
        return 8;
    default:
        return -1;
    }
}

// The payload of a fixed-size scalar as little-endian bits, as writeScalar
// writes it.
std::uint64_t fixedBits(VARTYPE t, const Variant& v)
{
    switch (t) {
    case VT_I1:
        return static_cast<std::uint8_t>(v.i1());
    case VT_UI1:
        return v.ui1();
    case VT_I2:
        return static_cast<std::uint16_t>(v.i2());
    case VT_UI2:
        return v.ui2();
    case VT_BOOL:
        return static_cast<std::uint16_t>(v.boolVal());
    case VT_I4:
    case VT_INT:
        return static_cast<std::uint32_t>(v.i4());
    case VT_UI4:
    case VT_UINT:
        return v.ui4();
    case VT_ERROR:
        return static_cast<std::uint32_t>(v.scode());
    case VT_R4: {
        std::uint32_t bits;
        const float f = v.r4();
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    case VT_I8:
        return static_cast<std::uint64_t>(v.i8());
    case VT_UI8:
        return v.ui8();
    case VT_R8: {
        std::uint64_t bits;
        const double d = v.r8();
        std::memcpy(&bits, &d, 8);
        return bits;
    }
    default:
        return 0;
    }
}

// Small fields gathered on the stack and appended in one go: an append per
// element costs more than the bytes it writes.
class Chunk {
public:
    explicit Chunk(WireWriter& w)
        : m_w(w)
    {}
    // Whatever is still gathered reaches the writer when the chunk goes out of scope, early
    // returns included.
    ~Chunk() { flush(); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    void put(std::uint64_t v, int bytes)
    {
        // One put writes at most 8 bytes, so flushing when fewer than 8 are free keeps every put
        // inside the 2048-byte buffer.
        if (m_used + 8 > sizeof m_buf)
            flush();
        for (int i = 0; i < bytes; ++i)
            m_buf[m_used++] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // Before anything is written to the writer itself.
    void flush()
    {
        m_w.bytes(m_buf, m_used);
        m_used = 0;
    }

private:
    WireWriter& m_w;
    std::size_t m_used = 0;
    char m_buf[2048];
};

// Each case assigns `out` only after its read succeeded, so on failure `out` keeps its previous
// value.
WireError readScalar(WireReader& r, VARTYPE t, Variant& out)
{
    switch (t) {
    case VT_EMPTY:
        out = Variant();
        return WireError::None;
    case VT_NULL:
        out = Variant::null();
        return WireError::None;
    case VT_I1: {
        std::uint8_t x;
        if (!r.u8(x))
            return WireError::Truncated;
        out = Variant::fromI1(static_cast<std::int8_t>(x));
        return WireError::None;
    }
    case VT_UI1: {
        std::uint8_t x;
        if (!r.u8(x))
            return WireError::Truncated;
        out = Variant(x);
        return WireError::None;
    }
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: {
        std::uint16_t x;
        if (!r.u16(x))
            return WireError::Truncated;
        if (t == VT_I2)
            out = Variant(static_cast<std::int16_t>(x));
        else if (t == VT_UI2)
            out = Variant::fromUI2(x);
        else if (x == 0 || x == 0xFFFF)
            out = Variant::fromBool(static_cast<VARIANT_BOOL>(x));
        else
            return WireError::BadType; // a boolean is 0 or -1, nothing else
        return WireError::None;
    }
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
    case VT_ERROR: {
        std::uint32_t x;
        if (!r.u32(x))
            return WireError::Truncated;
        // All five 4-byte types share one read, and the bits are taken as signed where the type is
        // signed. For example, 0xFFFFFFFF becomes -1 as VT_I4 and 4294967295 as VT_UI4.
        const auto s = static_cast<std::int32_t>(x);
        if (t == VT_I4)
            out = Variant(s);
        else if (t == VT_INT)
            out = Variant::fromInt(s);
        else if (t == VT_UI4)
            out = Variant::fromUI4(x);
        else if (t == VT_UINT)
            out = Variant::fromUInt(x);
        else
            out = Variant::error(s);
        return WireError::None;
    }
    case VT_R4: {
        float x;
        if (!r.f32(x))
            return WireError::Truncated;
        out = Variant(x);
        return WireError::None;
    }
    case VT_R8: {
        double x;
        if (!r.f64(x))
            return WireError::Truncated;
        out = Variant(x);
        return WireError::None;
    }
    case VT_I8:
    case VT_UI8: {
        std::uint64_t x;
        if (!r.u64(x))
            return WireError::Truncated;
        out = t == VT_I8 ? Variant::fromI8(static_cast<std::int64_t>(x)) : Variant::fromUI8(x);
        return WireError::None;
    }
    case VT_BSTR: {
        std::string s;
        if (!r.text(s, std::numeric_limits<std::uint32_t>::max()))
            return WireError::Truncated;
        out = Variant(std::move(s));
        return WireError::None;
    }
    default:
        return WireError::BadType;
    }
}

WireError encodeAt(WireWriter& w, const Variant& v, VariantCodec::Budget& budget, std::uint32_t depth);

WireError encodeArray(WireWriter& w, const SafeArray& a, VariantCodec::Budget& budget, std::uint32_t depth)
{
    const VARTYPE t = a.elementType();
    if (!VariantCodec::isArrayElementType(t))
        return WireError::NotTransferable;
    // The outermost array is at depth 0 and each array inside a VARIANT element is one deeper.
    // With kMaxDepth 3, three levels of arrays pass and a fourth is TooDeep.
    if (depth >= kMaxDepth)
        return WireError::TooDeep;
    if (a.dimensions() == 0 || a.dimensions() > kMaxDimensions)
        return WireError::BadShape;
    // The budget is charged before any element is written, and arrays nested in VARIANT elements
    // draw from the same budget.
    if (a.size() > kMaxItemsPerArray || a.size() > budget.elementsLeft)
        return WireError::TooManyItems;
    budget.elementsLeft -= static_cast<std::uint32_t>(a.size());
    w.u16(static_cast<std::uint16_t>(VT_ARRAY | t));
    w.u8(static_cast<std::uint8_t>(a.dimensions()));
    for (std::uint32_t d = 1; d <= a.dimensions(); ++d) {
        const SafeArray::Bound b = a.bound(d);
        w.i32(b.lower);
        w.u32(b.count);
    }
    // A VARIANT element is at least its type code and a small payload.
    w.reserve(a.size() * (t == VT_VARIANT ? 6 : minWireSize(t)));
    Chunk chunk(w);
    const int typedSize = fixedSize(t);
    for (const Variant& e : a.elements()) {
        if (t == VT_VARIANT) {
            // What encodeAt writes for a fixed-size scalar, written here.
            if (const int size = fixedSize(e.vt()); size >= 0) {
                chunk.put(e.vt(), 2);
                chunk.put(fixedBits(e.vt(), e), size);
                continue;
            }
            // Strings, nested arrays and by-ref values have no fixed size, so they take the full
            // path one level deeper. The chunk is flushed first so that its bytes stay ahead of
            // what encodeAt writes.
            chunk.flush();
            if (WireError err = encodeAt(w, e, budget, depth + 1); err != WireError::None)
                return err;
            continue;
        }
        const Variant* value = &e;
        // Typed arrays hold their element type; anything else is written
        // as that type or as its zero.
        Variant c;
        if (e.vt() != t) {
            if (FAILED(Variant::changeType(c, e, t)))
                c = SafeArray::zeroOf(t);
            value = &c;
        }
        // Among array element types only VT_BSTR has no fixed size, so only strings leave the
        // chunk here.
        if (typedSize >= 0) {
            chunk.put(fixedBits(t, *value), typedSize);
            continue;
        }
        chunk.flush();
        writeScalar(w, t, *value);
    }
    return WireError::None;
}

WireError encodeAt(WireWriter& w, const Variant& v, VariantCodec::Budget& budget, std::uint32_t depth)
{
    // A by-ref value is written as the value it points to, at the same depth, so the wire never
    // carries VT_BYREF.
    if (v.isByRef()) {
        if (!v.byRefPointer())
            return WireError::NotTransferable;
        return encodeAt(w, v.dereferenced(), budget, depth);
    }
    if (v.isArray()) {
        const SafeArray* a = v.array();
        // A null array is refused rather than written as an empty one.
        if (!a || a->isNull())
            return WireError::BadShape;
        return encodeArray(w, *a, budget, depth);
    }
    if (!VariantCodec::isScalarType(v.vt()))
        return WireError::NotTransferable;
    w.u16(v.vt());
    writeScalar(w, v.vt(), v);
    return WireError::None;
}

// Keep decodes into a temporary, so `out` keeps its old value on failure. Overwrite writes
// straight into `out` and is used for elements of an array still being built, which is discarded
// as a whole on failure.
enum class Target {
    Keep,
    Overwrite
};

WireError decodeAt(WireReader& r, Variant& out, VariantCodec::Budget& budget, std::uint32_t depth,
                   Target target = Target::Keep);

WireError decodeArray(WireReader& r, VARTYPE t, Variant& out, VariantCodec::Budget& budget,
                      std::uint32_t depth)
{
    if (!VariantCodec::isArrayElementType(t))
        return WireError::BadType;
    if (depth >= kMaxDepth)
        return WireError::TooDeep;
    std::uint8_t dims;
    if (!r.u8(dims))
        return WireError::Truncated;
    if (dims == 0 || dims > kMaxDimensions)
        return WireError::BadShape;
    SafeArray::Bound bounds[kMaxDimensions];
    std::uint64_t total = 1;
    for (std::uint8_t d = 0; d < dims; ++d) {
        if (!r.i32(bounds[d].lower) || !r.u32(bounds[d].count))
            return WireError::Truncated;
        // Each dimension's highest index, lower + count - 1, must fit an int32, and the sum is
        // taken in 64 bits. For example, lower 2147483000 with count 1000 would reach 2147483999
        // and is refused.
        if (std::int64_t(bounds[d].lower) + std::int64_t(bounds[d].count) - 1 >
            std::numeric_limits<std::int32_t>::max())
            return WireError::BadShape;
        // Checking after every factor keeps `total` at most 10000 before it is multiplied by a
        // 32-bit count, so the 64-bit product never overflows.
        total *= bounds[d].count;
        if (total > kMaxItemsPerArray)
            return WireError::TooManyItems;
    }
    if (total > budget.elementsLeft)
        return WireError::TooManyItems;
    // For example, dimensions of 100 and 50 with VT_R8 elements give a total of 5000. That needs
    // at least 40000 bytes left, or the array is Truncated before anything is allocated.
    if (total * minWireSize(t) > r.remaining())
        return WireError::Truncated;
    // This array's own count is charged here. Arrays inside its VARIANT elements charge their
    // counts as they are decoded.
    budget.elementsLeft -= static_cast<std::uint32_t>(total);

    SafeArray a;
    if (FAILED(SafeArray::create(t, std::span(bounds, dims), a)))
        return WireError::BadShape;
    for (Variant& e : a.elements()) {
        if (t == VT_VARIANT) {
            // Elements of an array being built may be written as they come.
            if (WireError err = decodeAt(r, e, budget, depth + 1, Target::Overwrite); err != WireError::None)
                return err;
            continue;
        }
        if (t == VT_BSTR) {
            // Strings are read straight into the element's own string.
            if (!r.text(e.bstr(), std::numeric_limits<std::uint32_t>::max()))
                return WireError::Truncated;
            continue;
        }
        if (WireError err = readScalar(r, t, e); err != WireError::None)
            return err;
    }
    // `out` is assigned only once every element has decoded, so on failure it keeps its previous
    // value.
    out = Variant(std::move(a));
    return WireError::None;
}

WireError decodeAt(WireReader& r, Variant& out, VariantCodec::Budget& budget, std::uint32_t depth,
                   Target target)
{
    std::uint16_t vt;
    if (!r.u16(vt))
        return WireError::Truncated;
    if (vt & VT_ARRAY) {
        // An array code carrying any other flag bit, such as VT_BYREF, is refused rather than
        // masked away.
        if (vt & ~(VT_ARRAY | VT_TYPEMASK))
            return WireError::BadType;
        return decodeArray(r, vt & VT_TYPEMASK, out, budget, depth);
    }
    if (!VariantCodec::isScalarType(vt))
        return WireError::BadType;
    if (target == Target::Overwrite)
        return readScalar(r, vt, out);
    Variant v;
    if (WireError err = readScalar(r, vt, v); err != WireError::None)
        return err;
    out = std::move(v);
    return WireError::None;
}

} // namespace

bool VariantCodec::isScalarType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_BSTR:
        return true;
    default:
        return false;
    }
}

bool VariantCodec::isArrayElementType(VARTYPE vt)
{
    // VT_VARIANT is allowed as an array element type though it is no scalar. Empty and null are
    // scalars but never array element types.
    return vt == VT_VARIANT || (vt != VT_EMPTY && vt != VT_NULL && isScalarType(vt));
}

WireError VariantCodec::encode(WireWriter& w, const Variant& v, Budget& budget)
{
    // Position and budget are saved so that a failing value leaves neither a partial encoding nor
    // a charge behind. Values already encoded into the same frame stay.
    const std::size_t start = w.size();
    const Budget before = budget;
    const WireError err = encodeAt(w, v, budget, 0);
    if (err != WireError::None) {
        w.truncate(start);
        budget = before;
    }
    return err;
}

WireError VariantCodec::decode(WireReader& r, Variant& out, Budget& budget)
{
    // Decoding starts at depth 0 with Target::Keep, so `out` keeps its old value on failure. Any
    // charge already taken from the budget stays.
    return decodeAt(r, out, budget, 0);
}

} // namespace softplc::protocol
