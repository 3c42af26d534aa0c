/*
 * Converts registry values between bytes and text. It names types both ways, renders values for
 * query output, parses command-line data for add and writes one export line per value. Strings are
 * stored with a trailing NUL and DWORDs as four little-endian bytes. Data that a text form cannot
 * represent falls back to hexadecimal.
 */
#include "platform/registry/regtool/ValueText.h"

#include <array>
#include <cstdio>

namespace ValueText {

namespace {

// Types not listed here are named by typeName in a REG_0x form.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 6> TypeNames{{
    {platform::registry::REG_NONE, "REG_NONE"},
    {platform::registry::REG_SZ, "REG_SZ"},
    {platform::registry::REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {platform::registry::REG_BINARY, "REG_BINARY"},
    {platform::registry::REG_DWORD, "REG_DWORD"},
    {platform::registry::REG_MULTI_SZ, "REG_MULTI_SZ"},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string hex(std::span<const std::uint8_t> data, const char* format, std::string_view separator)
{
    std::string out;
    // Four chars hold two hex digits and the terminator. Example: bytes 0A FF give '0AFF' with
    // "%02X" and no separator, or '0a,ff' with "%02x" and ",".
    char buf[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i)
            out += separator;
        std::snprintf(buf, sizeof buf, format, data[i]);
        out += buf;
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A string the export can write as quoted text: one terminator, at the end.
bool plainString(std::span<const std::uint8_t> data)
{
    // Examples: 'ab' plus a NUL passes. Empty data, 'ab' with no terminator, or 'a', NUL, 'b', NUL
    // all fail and are exported as hex.
    if (data.empty() || data.back() != 0)
        return false;
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0)
            return false;
    }
    return true;
}

std::string quoted(std::string_view text)
{
    // Backslash, the quote and common whitespace are escaped by name. Other control bytes and DEL
    // become \xNN, so byte 0x01 becomes \x01. Bytes from 0x80 up pass through unchanged.
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", byte);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace

std::string typeName(std::uint32_t type)
{
    for (const auto& [value, name] : TypeNames) {
        if (value == type)
            return std::string(name);
    }
    // Example: type 0x20 gives 'REG_0x20'.
    char buf[24];
    std::snprintf(buf, sizeof buf, "REG_0x%X", type);
    return buf;
}

std::optional<std::uint32_t> parseTypeName(std::string_view name)
{
    // Only these four types can be named with /t; REG_NONE and REG_MULTI_SZ are refused.
    for (const auto type : {platform::registry::REG_SZ, platform::registry::REG_EXPAND_SZ,
                            platform::registry::REG_DWORD, platform::registry::REG_BINARY}) {
        if (equalsIgnoringCase(name, typeName(type)))
            return type;
    }
    return std::nullopt;
}

std::string display(std::uint32_t type, std::span<const std::uint8_t> data)
{
    switch (type) {
    case platform::registry::REG_SZ:
    case platform::registry::REG_EXPAND_SZ: {
        std::string text(data.begin(), data.end());
        // Text stops at the first NUL, so the terminator and anything after it are not shown.
        if (const auto nul = text.find('\0'); nul != std::string::npos)
            text.resize(nul);
        return text;
    }
    case platform::registry::REG_DWORD:
        // Example: bytes 01 02 00 00 give 0x201. Any other length falls through to hex.
        if (data.size() == 4) {
            const std::uint32_t v = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                                    std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%x", v);
            return buf;
        }
        break;
    case platform::registry::REG_MULTI_SZ: {
        std::string out;
        std::string part;
        // Example: 'a', NUL, 'b', NUL, NUL gives 'a\0b' with a literal backslash and zero between
        // the parts. An empty part ends the list, and a last part with no NUL after it is dropped.
        for (const auto byte : data) {
            if (byte != 0) {
                part += char(byte);
                continue;
            }
            if (part.empty())
                break;
            out += out.empty() ? part : "\\0" + part;
            part.clear();
        }
        return out;
    }
    default:
        break;
    }
    return hex(data, "%02X", "");
}

std::optional<std::vector<std::uint8_t>> parse(std::uint32_t type, std::string_view text, std::string& error)
{
    switch (type) {
    case platform::registry::REG_SZ:
    case platform::registry::REG_EXPAND_SZ: {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        return bytes;
    }
    case platform::registry::REG_DWORD: {
        std::uint64_t value = 0;
        std::string_view digits = text;
        int base = 10;
        // Only a 0x prefix followed by at least one character selects base 16, so '0x' alone stays
        // base 10 and fails on the 'x'.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits.remove_prefix(2);
        }
        bool ok = !digits.empty();
        for (const char c : digits) {
            const int d = hexDigit(c);
            // hexDigit also accepts a to f, so the check against base rejects them in decimal.
            if (d < 0 || d >= base) {
                ok = false;
                break;
            }
            value = value * base + d;
            // The check after every digit keeps value at most 0xFFFFFFFF times 16, so it cannot
            // wrap; '4294967296' fails.
            if (value > 0xFFFFFFFFull) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            error = "Invalid value for REG_DWORD: '" + std::string(text) +
                    "' (0 to 4294967295, or 0x0 to 0xffffffff).";
            return std::nullopt;
        }
        // Little-endian: 0x1F gives bytes 1F 00 00 00.
        return std::vector<std::uint8_t>{std::uint8_t(value), std::uint8_t(value >> 8),
                                         std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    }
    case platform::registry::REG_BINARY: {
        std::vector<std::uint8_t> bytes;
        // Odd length fails, empty text succeeds with no bytes, and '0aFF' gives 0A FF.
        if (text.size() % 2 == 0) {
            for (std::size_t i = 0; i < text.size(); i += 2) {
                const int hi = hexDigit(text[i]);
                const int lo = hexDigit(text[i + 1]);
                if (hi < 0 || lo < 0)
                    break;
                bytes.push_back(std::uint8_t(hi << 4 | lo));
            }
            // A bad digit breaks out early and leaves fewer bytes than half the length, which is
            // how the failure is seen.
            if (bytes.size() * 2 == text.size())
                return bytes;
        }
        error = "Invalid value for REG_BINARY: '" + std::string(text) + "' (pairs of hexadecimal digits).";
        return std::nullopt;
    }
    default:
        error = "Unsupported value type.";
        return std::nullopt;
    }
}

std::string exportLine(std::string_view name, std::uint32_t type, std::span<const std::uint8_t> data)
{
    // The empty name of the default value is written as @.
    std::string line = name.empty() ? "@" : quoted(name);
    line += " = " + typeName(type) + " ";
    if ((type == platform::registry::REG_SZ || type == platform::registry::REG_EXPAND_SZ) &&
        plainString(data))
        return line + quoted(display(type, data));
    if (type == platform::registry::REG_DWORD && data.size() == 4) {
        char buf[16];
        // Always eight digits, so bytes 01 00 00 00 give 0x00000001, unlike the short form of
        // display.
        std::snprintf(buf, sizeof buf, "0x%08x",
                      std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                          std::uint32_t(data[3]) << 24);
        return line + buf;
    }
    // Any other type, a string without exactly one trailing NUL, or a DWORD of the wrong size is
    // written as comma-separated hex.
    return line + "hex:" + hex(data, "%02x", ",");
}

} // namespace ValueText
