/*
 * Defines the 128-bit identifier, parses its text form and hashes it for unordered containers.
 * parseGuid is the single parser: makeGuid runs it at compile time, so a bad literal stops the
 * build, and fromString runs it at run time and returns nullopt. The 16 bytes read from the text
 * fill data1, data2 and data3 big-endian, then data4 in order.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

// A 128-bit class or interface identifier. Identifiers are written once in
// source as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and never change: stored
// forms and the registry carry them.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
    // Defaulted, so ordering compares data1, then data2, then data3, then data4 byte by byte.
    friend constexpr auto operator<=>(const Guid&, const Guid&) = default;

    constexpr bool isNull() const { return *this == Guid{}; }

    // "{8-4-4-4-12}" in upper case, as the registry stores it.
    std::string toString() const;
    // Accepts the braced and the bare form; nullopt on anything else.
    static std::optional<Guid> fromString(std::string_view text);
};

namespace detail {

constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::optional<Guid> parseGuid(std::string_view s)
{
    // A 38-character input must be braced; stripping the braces leaves the 36-character form that
    // is checked next.
    if (s.size() == 38) {
        if (s.front() != '{' || s.back() != '}')
            return std::nullopt;
        s = s.substr(1, 36);
    }
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    std::uint8_t bytes[16]{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '-')
            continue;
        const int hi = hexDigit(s[i]);
        // A digit with no partner after it, at the end of the text, fails because lo is -1; a dash
        // in lo also fails, since hexDigit gives -1.
        const int lo = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
        if (hi < 0 || lo < 0 || n >= 16)
            return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        ++i;
    }
    if (n != 16)
        return std::nullopt;
    Guid g;
    // Example: text starting "{12345678-9ABC-DEF0-" gives data1 0x12345678, data2 0x9ABC and data3
    // 0xDEF0.
    g.data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
              (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.data4[i] = bytes[8 + i];
    return g;
}

} // namespace detail

// Compile-time identifier from its text; a malformed literal does not compile.
consteval Guid makeGuid(std::string_view text)
{
    auto g = detail::parseGuid(text);
    // A throw is not a constant expression, so a malformed literal becomes a compile error and
    // never a run-time exception.
    if (!g)
        throw "malformed GUID literal";
    return *g;
}

inline std::optional<Guid> Guid::fromString(std::string_view text) { return detail::parseGuid(text); }

} // namespace platform::com

using GUID = platform::com::Guid;
using IID = platform::com::Guid;
using CLSID = platform::com::Guid;
using REFIID = const platform::com::Guid&;
using REFCLSID = const platform::com::Guid&;

template <>
struct std::hash<platform::com::Guid> {
    std::size_t operator()(const platform::com::Guid& g) const noexcept
    {
        // Packs data1 to data3 into one 64-bit word and data4 into another, big-endian. The second
        // word is multiplied by a fixed odd constant before the XOR, so two equal words do not
        // cancel to zero.
        std::uint64_t a = (std::uint64_t(g.data1) << 32) | (std::uint64_t(g.data2) << 16) | g.data3;
        std::uint64_t b = 0;
        for (auto byte : g.data4)
            b = (b << 8) | byte;
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
