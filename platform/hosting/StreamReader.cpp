/*
 * Decodes a little-endian byte span by advancing a position, and each read claims exact bytes
 * through take, which refuses to run past the end. Strings carry a variable-length prefix.
 * Variants carry a type tag followed by either a scalar or a safe array whose element count is
 * checked against the bytes left before anything is allocated. readString and readVariant put the
 * position back when they fail. The lower reads they build on leave the position wherever they
 * stopped.
 */
#include "platform/hosting/StreamReader.h"

#include "platform/com/SafeArray.h"

#include <QString>

#include <bit>

namespace platform::hosting {

namespace {

// Nesting limit for VT_VARIANT array elements that hold further variants. Each such element adds
// one level, and any depth above 8 is rejected as corrupt.
constexpr int maxNesting = 8;
// The most dimensions an array may declare; 0 and anything above 64 are corrupt.
constexpr std::uint16_t maxDimensions = 64;

// Assembles the value from the highest byte down, so bytes 0x34 0x12 give 0x1234. Shifting in the
// unsigned type keeps the shifts defined when T is signed.
template <typename T>
T getLittleEndian(const std::uint8_t* p)
{
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        u = static_cast<U>((u << 8) | p[i]);
    return static_cast<T>(u);
}

// Restores the position when a read does not complete.
class Rewind {
public:
    explicit Rewind(std::size_t& pos)
        : m_pos(pos)
        , m_start(pos)
    {}
    // Any return without commit, including an early error return, puts the position back to where
    // the read began.
    ~Rewind()
    {
        if (!m_done)
            m_pos = m_start;
    }
    HRESULT commit()
    {
        m_done = true;
        return S_OK;
    }

private:
    std::size_t& m_pos;
    std::size_t m_start;
    bool m_done = false;
};

} // namespace

StreamReader::StreamReader(std::span<const std::uint8_t> data)
    : m_data(data)
{}

bool StreamReader::take(std::size_t n, const std::uint8_t*& p)
{
    // Comparing n with remaining() avoids overflow from adding n to the position first; on failure
    // neither p nor the position changes.
    if (n > remaining())
        return false;
    p = m_data.data() + m_pos;
    m_pos += n;
    return true;
}

template <typename T>
HRESULT StreamReader::readFixed(T& v)
{
    const std::uint8_t* p = nullptr;
    if (!take(sizeof(T), p))
        return STG_E_READFAULT;
    v = getLittleEndian<T>(p);
    return S_OK;
}

HRESULT StreamReader::readU8(std::uint8_t& v) { return readFixed(v); }
HRESULT StreamReader::readI16(std::int16_t& v) { return readFixed(v); }
HRESULT StreamReader::readU16(std::uint16_t& v) { return readFixed(v); }
HRESULT StreamReader::readI32(std::int32_t& v) { return readFixed(v); }
HRESULT StreamReader::readU32(std::uint32_t& v) { return readFixed(v); }
HRESULT StreamReader::readI64(std::int64_t& v) { return readFixed(v); }
HRESULT StreamReader::readU64(std::uint64_t& v) { return readFixed(v); }

HRESULT StreamReader::readFloat(float& v)
{
    std::uint32_t bits = 0;
    if (HRESULT h = readU32(bits); FAILED(h))
        return h;
    // Reinterprets the 32 bits as a float without numeric conversion, so the stored bit pattern is
    // kept exactly.
    v = std::bit_cast<float>(bits);
    return S_OK;
}

HRESULT StreamReader::readDouble(double& v)
{
    std::uint64_t bits = 0;
    if (HRESULT h = readU64(bits); FAILED(h))
        return h;
    v = std::bit_cast<double>(bits);
    return S_OK;
}

HRESULT StreamReader::readBool(bool& v)
{
    std::uint8_t b = 0;
    if (HRESULT h = readU8(b); FAILED(h))
        return h;
    v = b != 0;
    return S_OK;
}

// Prefix forms: a single byte below 0xFF is the length. Otherwise 0xFF is followed by a 16-bit
// word; a word below 0xFFFE is the length, 0xFFFE marks UTF-16 text, and 0xFFFF is followed by a
// 32-bit length. Example: bytes FF 2C 01 give 300.
HRESULT StreamReader::readLength(std::uint32_t& length, Units& units)
{
    std::uint8_t first = 0;
    if (HRESULT h = readU8(first); FAILED(h))
        return h;
    units = Units::Bytes;
    if (first < 0xFF) {
        length = first;
        return S_OK;
    }
    std::uint16_t word = 0;
    if (HRESULT h = readU16(word); FAILED(h))
        return h;
    if (word < 0xFFFE) {
        length = word;
        return S_OK;
    }
    if (word == 0xFFFE) {
        units = Units::Utf16;
        // The length is not set for the UTF-16 marker; the caller must read the unit count that
        // follows.
        return S_OK;
    }
    return readU32(length);
}

HRESULT StreamReader::readStringBody(std::string& text)
{
    std::uint32_t length = 0;
    Units units = Units::Bytes;
    if (HRESULT h = readLength(length, units); FAILED(h))
        return h;
    if (units == Units::Bytes) {
        const std::uint8_t* p = nullptr;
        if (!take(length, p))
            return STG_E_READFAULT;
        text.assign(reinterpret_cast<const char*>(p), length);
        return S_OK;
    }
    // UTF-16: a second prefix counts the units; a second marker is nonsense.
    if (HRESULT h = readLength(length, units); FAILED(h))
        return h;
    if (units == Units::Utf16)
        return STG_E_DOCFILECORRUPT;
    const std::uint8_t* p = nullptr;
    if (std::size_t(length) * 2 > remaining() || !take(std::size_t(length) * 2, p))
        return STG_E_READFAULT;
    std::u16string units16(length, u'\0');
    for (std::uint32_t i = 0; i < length; ++i)
        units16[i] = static_cast<char16_t>(getLittleEndian<std::uint16_t>(p + 2 * i));
    // UTF-16 text is decoded and re-encoded as UTF-8 through QString, whereas byte-form strings
    // are copied as they are, with no decoding.
    text = QString::fromUtf16(units16.data(), static_cast<qsizetype>(units16.size())).toStdString();
    return S_OK;
}

HRESULT StreamReader::readString(std::string& text)
{
    // If the read fails, the position returns to the start of the prefix and text keeps its old
    // value.
    Rewind rewind(m_pos);
    std::string value;
    if (HRESULT h = readStringBody(value); FAILED(h))
        return h;
    text = std::move(value);
    return rewind.commit();
}

HRESULT StreamReader::readBytes(std::size_t count, std::vector<std::uint8_t>& bytes)
{
    const std::uint8_t* p = nullptr;
    if (!take(count, p))
        return STG_E_READFAULT;
    bytes.assign(p, p + count);
    return S_OK;
}

// Each case stores a value even when its read failed and returns that read's result, so callers
// must go by the result rather than the value.
HRESULT StreamReader::readScalar(VARTYPE vt, platform::com::Variant& value, int depth)
{
    HRESULT h = S_OK;
    switch (vt) {
    case VT_EMPTY:
        value = platform::com::Variant();
        return S_OK;
    case VT_NULL:
        value = platform::com::Variant::null();
        return S_OK;
    case VT_I1: {
        std::uint8_t v = 0;
        h = readU8(v);
        value = platform::com::Variant::fromI1(static_cast<std::int8_t>(v));
        return h;
    }
    case VT_UI1: {
        std::uint8_t v = 0;
        h = readU8(v);
        value = platform::com::Variant(v);
        return h;
    }
    case VT_I2: {
        std::int16_t v = 0;
        h = readI16(v);
        value = platform::com::Variant(v);
        return h;
    }
    case VT_UI2: {
        std::uint16_t v = 0;
        h = readU16(v);
        value = platform::com::Variant::fromUI2(v);
        return h;
    }
    // VT_BOOL is stored as 16 bits, and the whole word is handed to fromBool.
    case VT_BOOL: {
        std::int16_t v = 0;
        h = readI16(v);
        value = platform::com::Variant::fromBool(v);
        return h;
    }
    case VT_I4:
    case VT_INT:
    case VT_ERROR: {
        std::int32_t v = 0;
        h = readI32(v);
        // The three 32-bit tags share one read and differ only in the Variant they build.
        value = vt == VT_I4    ? platform::com::Variant(v)
                : vt == VT_INT ? platform::com::Variant::fromInt(v)
                               : platform::com::Variant::error(v);
        return h;
    }
    case VT_UI4:
    case VT_UINT: {
        std::uint32_t v = 0;
        h = readU32(v);
        value = vt == VT_UI4 ? platform::com::Variant::fromUI4(v) : platform::com::Variant::fromUInt(v);
        return h;
    }
    case VT_I8: {
        std::int64_t v = 0;
        h = readI64(v);
        value = platform::com::Variant::fromI8(v);
        return h;
    }
    case VT_UI8: {
        std::uint64_t v = 0;
        h = readU64(v);
        value = platform::com::Variant::fromUI8(v);
        return h;
    }
    case VT_R4: {
        float v = 0;
        h = readFloat(v);
        value = platform::com::Variant(v);
        return h;
    }
    case VT_R8: {
        double v = 0;
        h = readDouble(v);
        value = platform::com::Variant(v);
        return h;
    }
    // String scalars use the same prefix as readString but without its rewind, so a failure inside
    // an array leaves the position wherever it stopped.
    case VT_BSTR: {
        std::string v;
        h = readStringBody(v);
        value = platform::com::Variant(std::move(v));
        return h;
    }
    case VT_VARIANT:
        // A VT_VARIANT element is a full tagged variant, read one level deeper.
        return readVariantAt(value, depth + 1);
    default:
        // Tags outside this list, object types included, are reported as corrupt.
        return STG_E_DOCFILECORRUPT;
    }
}

HRESULT StreamReader::readVariantAt(platform::com::Variant& value, int depth)
{
    if (depth > maxNesting)
        return STG_E_DOCFILECORRUPT;
    std::uint16_t vt = 0;
    if (HRESULT h = readU16(vt); FAILED(h))
        return h;
    if (!(vt & VT_ARRAY))
        return vt == VT_VARIANT ? STG_E_DOCFILECORRUPT : readScalar(vt, value, depth);
    const VARTYPE element = vt & VT_TYPEMASK;
    // The array flag may carry no other modifier bits, and the element type must be one the safe
    // array supports; empty, null and object element types are refused.
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0 || element == VT_EMPTY || element == VT_NULL ||
        !platform::com::SafeArray::supportsElementType(element) || element == VT_DISPATCH ||
        element == VT_UNKNOWN)
        return STG_E_DOCFILECORRUPT;
    std::uint16_t dims = 0;
    if (HRESULT h = readU16(dims); FAILED(h))
        return h;
    if (dims == 0 || dims > maxDimensions)
        return STG_E_DOCFILECORRUPT;
    std::vector<platform::com::SafeArray::Bound> bounds(dims);
    std::size_t total = 1;
    for (auto& b : bounds) {
        if (HRESULT h = readI32(b.lower); FAILED(h))
            return h;
        if (HRESULT h = readU32(b.count); FAILED(h))
            return h;
        // Every element takes at least one byte: more elements than bytes
        // left is a damaged count, not a reason to allocate.
        if (b.count > 0 && total > remaining() / b.count)
            return STG_E_READFAULT;
        // With 10 bytes left, counts 4 then 3 fail on the second, since 4 > 10/3; dividing rather
        // than multiplying keeps total from overflowing.
        total *= b.count;
    }
    if (total > remaining())
        return STG_E_READFAULT;
    platform::com::SafeArray array;
    // A creation failure is reported as corrupt data rather than passed through.
    if (HRESULT h = platform::com::SafeArray::create(element, bounds, array); FAILED(h))
        return STG_E_DOCFILECORRUPT;
    // Elements are read in the order elements() yields them, each as a bare scalar of the element
    // type with no tag of its own.
    for (platform::com::Variant& e : array.elements()) {
        if (HRESULT h = readScalar(element, e, depth); FAILED(h))
            return h;
    }
    value = platform::com::Variant(std::move(array));
    return S_OK;
}

HRESULT StreamReader::readVariant(platform::com::Variant& value)
{
    Rewind rewind(m_pos);
    platform::com::Variant v;
    // Nesting starts at depth 0; only VT_VARIANT elements raise it.
    if (HRESULT h = readVariantAt(v, 0); FAILED(h))
        return h;
    value = std::move(v);
    return rewind.commit();
}

} // namespace platform::hosting
