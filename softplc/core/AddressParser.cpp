/*
 * Parses item names into addresses in one left-to-right pass. Whitespace is trimmed and any text
 * after the first colon is set aside as the type suffix. A cursor then reads the area, the data
 * block number and ".DB" size, the offset and an optional bit. The size and suffix are checked
 * against each other last. The second overload adds a bounds check against the configured area
 * sizes.
 */
#include "softplc/core/AddressParser.h"

#include "softplc/core/EngineConfig.h"

#include <cstdint>
#include <optional>

namespace softplc::core {

namespace {

char upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s) noexcept
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool equalsUpper(std::string_view s, std::string_view upperWord) noexcept
{
    if (s.size() != upperWord.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (upper(s[i]) != upperWord[i])
            return false;
    }
    return true;
}

// A cursor over the name being parsed.
class Cursor {
public:
    explicit Cursor(std::string_view s)
        : m_s(s)
    {}

    bool atEnd() const noexcept { return m_pos >= m_s.size(); }
    // peek upper-cases, so every comparison in accept, parseSize and parseArea is
    // case-insensitive.
    char peek() const noexcept { return atEnd() ? '\0' : upper(m_s[m_pos]); }
    bool accept(char c) noexcept
    {
        // Past the end peek returns '\0', so without the atEnd test accept('\0') would match at
        // the end and move the cursor beyond the text.
        if (peek() != c || atEnd())
            return false;
        ++m_pos;
        return true;
    }
    std::string_view rest() const noexcept { return m_s.substr(m_pos); }

    // Decimal digits; nullopt when there are none. Values above 32 bits
    // saturate to `tooBig` so that the caller can tell them apart.
    std::optional<std::uint64_t> number() noexcept
    {
        if (!isDigit(peek()))
            return std::nullopt;
        std::uint64_t v = 0;
        while (isDigit(peek())) {
            // Once the value exceeds 0xFFFFFFFF it stops growing, but the digits are still
            // consumed. The result therefore stays above 32 bits without wrapping: "4294967296"
            // yields 4294967296, which the caller reports as DoesNotExist.
            if (v <= 0xFFFFFFFFull)
                v = v * 10 + static_cast<std::uint64_t>(m_s[m_pos] - '0');
            ++m_pos;
        }
        return v;
    }

private:
    std::string_view m_s;
    std::size_t m_pos = 0;
};

std::optional<Area> parseArea(Cursor& c) noexcept
{
    switch (c.peek()) {
    case 'I':
    case 'E':
        c.accept(c.peek());
        return Area::Input;
    case 'Q':
    case 'A':
        c.accept(c.peek());
        return Area::Output;
    case 'M':
        c.accept('M');
        return Area::Memory;
    case 'P':
        // After P an I/E or Q/A letter must follow, so "P5" or "PM5" is UnknownArea.
        c.accept('P');
        if (c.accept('I') || c.accept('E'))
            return Area::PeripheralInput;
        if (c.accept('Q') || c.accept('A'))
            return Area::PeripheralOutput;
        return std::nullopt;
    case 'D':
        c.accept('D');
        // Only "DB" starts a data block; "D5" is UnknownArea rather than a double word.
        if (c.accept('B'))
            return Area::DataBlock;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<Size> parseSize(Cursor& c) noexcept
{
    if (c.accept('X'))
        return Size::Bit;
    if (c.accept('B'))
        return Size::Byte;
    if (c.accept('W'))
        return Size::Word;
    if (c.accept('D'))
        return Size::DWord;
    return std::nullopt;
}

struct TypeName {
    std::string_view name;
    ValueType type;
    Size size;
};

// Each type name paired with the one size it fits; used only for the ":" suffix.
constexpr TypeName kTypes[] = {
    {"BOOL", ValueType::Bool, Size::Bit},      {"BYTE", ValueType::Byte, Size::Byte},
    {"WORD", ValueType::UWord, Size::Word},    {"INT", ValueType::Int, Size::Word},
    {"DWORD", ValueType::UDWord, Size::DWord}, {"DINT", ValueType::DInt, Size::DWord},
    {"REAL", ValueType::Real, Size::DWord},
};

ParseResult fail(AddressError error) noexcept { return {Address{}, error}; }

} // namespace

ParseResult AddressParser::parse(std::string_view text) noexcept
{
    const std::string_view name = trimmed(text);
    if (name.empty())
        return fail(AddressError::Empty);

    // The type suffix is split off first so that the address part can be
    // parsed on its own.
    std::string_view addressPart = name;
    std::optional<std::string_view> suffix;
    // Only the first colon splits the name; a second colon stays in the suffix and fails as
    // UnknownType.
    if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        addressPart = name.substr(0, colon);
        suffix = name.substr(colon + 1);
    }

    Cursor c(addressPart);
    Address a;
    const auto area = parseArea(c);
    if (!area)
        return fail(AddressError::UnknownArea);
    a.area = *area;

    std::optional<Size> size;
    if (a.area == Area::DataBlock) {
        // A data block needs a number from 1; "DB.DBB0" and "DB0.DBB0" are BadDataBlock.
        const auto number = c.number();
        if (!number || *number == 0)
            return fail(AddressError::BadDataBlock);
        // A syntactically valid number above 16 bits, such as DB70000, is reported as
        // DoesNotExist, not as bad syntax.
        if (*number > 0xFFFF)
            return fail(AddressError::DoesNotExist);
        a.dataBlock = static_cast<std::uint16_t>(*number);
        // The ".DB" after the block number and the size letter after it are both required for data
        // blocks.
        if (!c.accept('.') || !c.accept('D') || !c.accept('B'))
            return fail(AddressError::BadDataBlock);
        size = parseSize(c);
        if (!size)
            return fail(AddressError::BadDataBlock);
    } else {
        // Outside data blocks the size letter is optional; nullopt here lets the bit check below
        // decide between a bit and a byte.
        size = parseSize(c);
    }

    const auto offset = c.number();
    if (!offset)
        return fail(AddressError::MissingOffset);
    // Offsets that saturated in number() above 32 bits end up here.
    if (*offset > 0xFFFFFFFFull)
        return fail(AddressError::DoesNotExist);
    a.offset = static_cast<std::uint32_t>(*offset);

    // A bit index is allowed only after an X size or no size, and it turns a missing size into a
    // bit. So "I0.3" is bit 3 of byte 0, while "IW0.3" fails as BitNotAllowed.
    if (c.accept('.')) {
        if (size && *size != Size::Bit)
            return fail(AddressError::BitNotAllowed);
        const auto bit = c.number();
        if (!bit)
            return fail(AddressError::MissingBit);
        if (*bit > 7)
            return fail(AddressError::BitOutOfRange);
        a.bit = static_cast<std::uint8_t>(*bit);
        size = Size::Bit;
    } else if (size == Size::Bit) {
        return fail(AddressError::MissingBit);
    }
    // Whatever is left, such as inner whitespace or a second ".2" in "I0.1.2", makes the whole
    // name invalid.
    if (!c.atEnd())
        return fail(AddressError::TrailingText);

    // No size and no bit means a byte, so "M5" parses the same as "MB5".
    a.size = size.value_or(Size::Byte);
    a.type = defaultType(a.size);
    if (suffix) {
        const TypeName* found = nullptr;
        // The suffix is compared case-insensitively, so "mw2:int" is accepted. The names are
        // distinct, so at most one entry matches.
        for (const auto& t : kTypes) {
            if (equalsUpper(*suffix, t.name))
                found = &t;
        }
        if (!found)
            return fail(AddressError::UnknownType);
        // For example "MW10:REAL" is TypeMismatch, because REAL needs a double word.
        if (found->size != a.size)
            return fail(AddressError::TypeMismatch);
        // The suffix replaces the default from defaultType, so "MW10:WORD" gets UWord where "MW10"
        // gets Word.
        a.type = found->type;
    }
    return {a, AddressError::None};
}

ParseResult AddressParser::parse(std::string_view text, const EngineConfig& config) noexcept
{
    ParseResult r = parse(text);
    if (!r.ok())
        return r;
    // The sum is taken in 64 bits so that an offset near 2^32 plus the width cannot wrap. An item
    // of width w at offset 1022 in a 1024-byte area fits only when w is at most 2.
    const std::uint64_t end = std::uint64_t{r.address.offset} + r.address.width();
    // An unconfigured data block has size 0, so every offset in it fails as DoesNotExist.
    if (end > config.areaBytes(r.address.area, r.address.dataBlock))
        return fail(AddressError::DoesNotExist);
    return r;
}

} // namespace softplc::core
