/*
 * Serializes values into a byte vector that only grows: integers go out least significant byte
 * first, floats as their IEEE bit patterns, and strings as a variable-width length followed by the
 * raw bytes. writeVariant first runs storableValue over the whole value, nested variant arrays
 * included, so a rejected value appends nothing. It then emits a 16-bit type code and either the
 * scalar payload through writeScalar or, for an array, the dimension count, each dimension's
 * bounds and then every element in order.
 */
#include "platform/hosting/StreamWriter.h"

#include "platform/com/SafeArray.h"

#include <bit>
#include <cstring>

namespace platform::hosting {

namespace {

template <typename T>
void putLittleEndian(std::vector<std::uint8_t>& out, T value)
{
    using U = std::make_unsigned_t<T>;
    // Shifting the unsigned form keeps the loop defined for negative values: an int16 of -2
    // becomes 0xFFFE and is written as FE FF.
    auto u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFFu));
        u = static_cast<U>(u >> 8);
    }
}

// The set of types writeScalar has a case for; every other type is refused before a byte is
// written.
bool storable(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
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
        return true;
    default:
        return false;
    }
}

// Checks a whole value before anything is written, so that a failure writes nothing.
bool storableValue(const platform::com::Variant& v)
{
    if (!v.isArray())
        return storable(v.vt());
    const platform::com::SafeArray* a = v.array();
    if (!a)
        return false;
    // A VT_VARIANT array carries a type for each element, so each element is checked on its own;
    // any other array shares one element type.
    if (a->elementType() == VT_VARIANT) {
        for (const platform::com::Variant& e : a->elements())
            if (!storableValue(e))
                return false;
        return true;
    }
    return storable(a->elementType());
}

} // namespace

void StreamWriter::writeU8(std::uint8_t v) { m_data.push_back(v); }
void StreamWriter::writeI16(std::int16_t v) { putLittleEndian(m_data, v); }
void StreamWriter::writeU16(std::uint16_t v) { putLittleEndian(m_data, v); }
void StreamWriter::writeI32(std::int32_t v) { putLittleEndian(m_data, v); }
void StreamWriter::writeU32(std::uint32_t v) { putLittleEndian(m_data, v); }
void StreamWriter::writeI64(std::int64_t v) { putLittleEndian(m_data, v); }
void StreamWriter::writeU64(std::uint64_t v) { putLittleEndian(m_data, v); }
void StreamWriter::writeFloat(float v) { writeU32(std::bit_cast<std::uint32_t>(v)); }
void StreamWriter::writeDouble(double v) { writeU64(std::bit_cast<std::uint64_t>(v)); }
void StreamWriter::writeBool(bool v) { writeU8(v ? 1 : 0); }

void StreamWriter::writeLength(std::uint32_t length)
{
    // Worked lengths: 254 is the single byte FE, 255 becomes FF FF 00, and 0xFFFE becomes FF FF FF
    // FE FF 00 00, so a first byte of 0xFF always means a wider length follows.
    if (length < 0xFF) {
        writeU8(static_cast<std::uint8_t>(length));
        return;
    }
    writeU8(0xFF);
    // 0xFFFE is the UTF-16 marker, so a 16-bit length stops below it.
    if (length < 0xFFFE) {
        writeU16(static_cast<std::uint16_t>(length));
        return;
    }
    writeU16(0xFFFF);
    writeU32(length);
}

void StreamWriter::writeString(std::string_view text)
{
    writeLength(static_cast<std::uint32_t>(text.size()));
    m_data.insert(m_data.end(), text.begin(), text.end());
}

void StreamWriter::writeBytes(std::span<const std::uint8_t> bytes)
{
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
}

HRESULT StreamWriter::writeScalar(VARTYPE vt, const platform::com::Variant& v)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return S_OK;
    case VT_I1:
        writeU8(static_cast<std::uint8_t>(v.i1()));
        return S_OK;
    case VT_UI1:
        writeU8(v.ui1());
        return S_OK;
    case VT_I2:
        writeI16(v.i2());
        return S_OK;
    case VT_UI2:
        writeU16(v.ui2());
        return S_OK;
    case VT_BOOL:
        // VT_BOOL keeps its 16-bit VARIANT_BOOL value here, unlike writeBool, which writes a
        // single 0 or 1 byte.
        writeI16(v.boolVal());
        return S_OK;
    case VT_I4:
    // VT_INT and VT_ERROR share the 32-bit signed form of VT_I4; only the stored type code tells
    // them apart.
    case VT_INT:
    case VT_ERROR:
        writeI32(v.i4());
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        writeU32(v.ui4());
        return S_OK;
    case VT_I8:
        writeI64(v.i8());
        return S_OK;
    case VT_UI8:
        writeU64(v.ui8());
        return S_OK;
    case VT_R4:
        writeFloat(v.r4());
        return S_OK;
    case VT_R8:
        writeDouble(v.r8());
        return S_OK;
    case VT_BSTR:
        writeString(v.bstr());
        return S_OK;
    default:
        return DISP_E_BADVARTYPE;
    }
}

HRESULT StreamWriter::writeVariant(const platform::com::Variant& input)
{
    // A by-reference value is stored as what it refers to, so the type code written is that of the
    // referenced value.
    const platform::com::Variant value = input.isByRef() ? input.dereferenced() : input;
    if (!storableValue(value))
        return DISP_E_BADVARTYPE;
    writeU16(value.vt());
    if (!value.isArray())
        return writeScalar(value.vt(), value);
    const platform::com::SafeArray& a = *value.array();
    writeU16(static_cast<std::uint16_t>(a.dimensions()));
    // Dimensions are numbered from 1; each writes a signed 32-bit lower bound and then an unsigned
    // 32-bit element count.
    for (std::uint32_t d = 1; d <= a.dimensions(); ++d) {
        writeI32(a.bound(d).lower);
        writeU32(a.bound(d).count);
    }
    for (const platform::com::Variant& e : a.elements()) {
        // Elements of a VT_VARIANT array each get their own type code through writeVariant; other
        // elements are written bare, their type implied by the array's element type.
        HRESULT h = a.elementType() == VT_VARIANT ? writeVariant(e) : writeScalar(a.elementType(), e);
        if (FAILED(h))
            return h;
    }
    return S_OK;
}

} // namespace platform::hosting
