/*
 * Tests the binary format shared by StreamWriter and StreamReader. Strings carry a 1-, 3- or
 * 7-byte length prefix, and a UTF-16 marker form is converted to UTF-8 on read. Scalars are
 * little-endian, bools take one byte, and Variants round-trip with their type tag, including
 * nested arrays. Writer output is compared byte for byte, and each reader failure must leave both
 * the output value and the read position untouched.
 */
#include "platform/hosting/StreamReader.h"
#include "platform/hosting/StreamWriter.h"

#include "platform/com/SafeArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::hosting::StreamReader;
using platform::hosting::StreamWriter;
using Bytes = std::vector<std::uint8_t>;

namespace {

// length is the number of 'x' characters written, and prefix the exact bytes expected before them.
struct PrefixCase {
    std::size_t length;
    Bytes prefix;
};

class StringPrefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(StringPrefix, writesThePrefixAndReadsTheStringBack)
{
    const auto& c = GetParam();
    const std::string text(c.length, 'x');
    StreamWriter w;
    w.writeString(text);
    // The trailing byte proves the reader consumes exactly the prefix and the text, no more.
    w.writeU8(0x5A); // what follows must stay in place
    const Bytes& data = w.data();
    ASSERT_EQ(data.size(), c.prefix.size() + c.length + 1);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<long>(c.prefix.size())), c.prefix);

    StreamReader r(data);
    std::string back;
    ASSERT_EQ(r.readString(back), S_OK);
    EXPECT_EQ(back, text);
    std::uint8_t tail = 0;
    ASSERT_EQ(r.readU8(tail), S_OK);
    EXPECT_EQ(tail, 0x5A);
    EXPECT_TRUE(r.atEnd());
}

// Lengths up to 254 take one byte. 255 and above escape with FF and a 16-bit little-endian length,
// for example 256 as FF 00 01. A 16-bit value of FFFF escapes again to a 32-bit little-endian
// length, for example 0x12345 as FF FF FF 45 23 01 00.
INSTANTIATE_TEST_SUITE_P(EveryPrefixSize, StringPrefix,
                         testing::Values(PrefixCase{0, {0x00}}, PrefixCase{5, {0x05}},
                                         PrefixCase{254, {0xFE}}, PrefixCase{255, {0xFF, 0xFF, 0x00}},
                                         PrefixCase{256, {0xFF, 0x00, 0x01}},
                                         PrefixCase{0xFFFD, {0xFF, 0xFD, 0xFF}},
                                         // 0xFFFE is the UTF-16 marker: from there on the 32-bit form.
                                         PrefixCase{0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
                                         PrefixCase{0x12345, {0xFF, 0xFF, 0xFF, 0x45, 0x23, 0x01, 0x00}}));

// Bytes are written as they are, and the prefix counts bytes: 4, not 3 characters.
TEST(StreamString, keepsUtf8Bytes)
{
    StreamWriter w;
    w.writeString("Pi\xC3\xB9"); // "Più"
    EXPECT_EQ(w.data(), (Bytes{0x04, 'P', 'i', 0xC3, 0xB9}));
}

// data starts with the FF FE FF marker, followed by a length in UTF-16 units and then
// little-endian units. text is the expected UTF-8.
struct Utf16Case {
    const char* name;
    Bytes data;
    std::string text;
};

class Utf16Marker : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Marker, isConvertedToUtf8)
{
    const auto& c = GetParam();
    StreamReader r(c.data);
    std::string text;
    ASSERT_EQ(r.readString(text), S_OK);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(r.atEnd());
}

// Builds the marker, an FF escape and a 16-bit unit count, then that many 'z' units. For example,
// 300 (0x012C) gives FF FE FF FF 2C 01 followed by 600 bytes. The 0x01 placed at index 4 is
// overwritten with the low byte.
Bytes utf16Long(std::size_t units)
{
    Bytes b{0xFF, 0xFE, 0xFF, 0xFF, 0x01};
    b[4] = static_cast<std::uint8_t>(units & 0xFF);
    b.push_back(static_cast<std::uint8_t>(units >> 8));
    for (std::size_t i = 0; i < units; ++i) {
        b.push_back('z');
        b.push_back(0);
    }
    return b;
}

// In "short", unit 0x00F9 becomes two UTF-8 bytes, and in "surrogatePair" two units combine into
// one four-byte UTF-8 sequence.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, Utf16Marker,
    testing::Values(
        Utf16Case{"short", {0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 'b', 0, 0xF9, 0x00}, "ab\xC3\xB9"},
        Utf16Case{"empty", {0xFF, 0xFE, 0xFF, 0x00}, ""},
        Utf16Case{"sixteenBitLength", utf16Long(300), std::string(300, 'z')},
        Utf16Case{"surrogatePair", {0xFF, 0xFE, 0xFF, 0x02, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    Bytes data;
    HRESULT status;
};

class BadString : public testing::TestWithParam<BadCase> {};

// The output keeps "unchanged" and the position stays 0, so a failed read leaves no partial state
// behind.
TEST_P(BadString, failsWithoutTouchingOutputOrPosition)
{
    const auto& c = GetParam();
    StreamReader r(c.data);
    std::string text = "unchanged";
    EXPECT_EQ(r.readString(text), c.status);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(r.position(), 0u);
}

// Each case declares more than it holds: a length of 5 with two bytes, truncated 16- and 32-bit
// lengths, a 0x7FFFFFFF length with one byte, or two UTF-16 units in three bytes. A second marker
// after the first is reported as corrupt rather than short.
INSTANTIATE_TEST_SUITE_P(
    Damaged, BadString,
    testing::Values(
        BadCase{"empty", {}, STG_E_READFAULT}, BadCase{"lengthBeyondData", {0x05, 'a', 'b'}, STG_E_READFAULT},
        BadCase{"truncated16BitLength", {0xFF, 0x10}, STG_E_READFAULT},
        BadCase{"truncated32BitLength", {0xFF, 0xFF, 0xFF, 0x00, 0x01}, STG_E_READFAULT},
        BadCase{"huge32BitLength", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, STG_E_READFAULT},
        BadCase{"utf16UnitsBeyondData", {0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b'}, STG_E_READFAULT},
        BadCase{"utf16MarkerTwice", {0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0x00}, STG_E_DOCFILECORRUPT}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x00020000 gives 00 00 02 00, -2 gives FE FF FF FF, and 1.5f (IEEE 0x3FC00000) gives 00 00 C0
// 3F. Each bool is one byte.
TEST(StreamScalars, areLittleEndianIeeeAndOneByteBool)
{
    StreamWriter w;
    w.writeU32(0x00020000);
    w.writeI32(-2);
    w.writeFloat(1.5f);
    w.writeBool(true);
    w.writeBool(false);
    EXPECT_EQ(w.data(),
              (Bytes{0x00, 0x00, 0x02, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F, 0x01, 0x00}));
}

// Reading accepts any nonzero byte as true, not just 0x01.
TEST(StreamScalars, boolIsTrueForAnyNonZeroByte)
{
    const Bytes data{0x00, 0x01, 0x7F, 0xFF};
    StreamReader r(data);
    std::vector<bool> got;
    for (int i = 0; i < 4; ++i) {
        bool b = false;
        ASSERT_EQ(r.readBool(b), S_OK);
        got.push_back(b);
    }
    EXPECT_EQ(got, (std::vector<bool>{false, true, true, true}));
}

// Three bytes cannot supply a 4-byte int, so the read fails before changing v or moving the
// position.
TEST(StreamScalars, shortReadLeavesValueAndPosition)
{
    const Bytes data{0x01, 0x02, 0x03};
    StreamReader r(data);
    std::int32_t v = 42;
    EXPECT_EQ(r.readI32(v), STG_E_READFAULT);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(r.position(), 0u);
}

// A string, an int and a float go into a VT_VARIANT matrix, so the round trip covers nested values
// of mixed types.
platform::com::Variant matrix()
{
    auto a = platform::com::SafeArray::matrix(VT_VARIANT, {0, 2}, {1, 2});
    EXPECT_EQ(a.putElement({0, 1}, platform::com::Variant("Text")), S_OK);
    EXPECT_EQ(a.putElement({0, 2}, platform::com::Variant(std::int32_t{500})), S_OK);
    EXPECT_EQ(a.putElement({1, 1}, platform::com::Variant(0.25f)), S_OK);
    return platform::com::Variant(std::move(a));
}

// Each value gets a fresh writer and reader, and must read back equal with the reader exactly at
// its end.
TEST(StreamVariant, roundTripsEveryStorableType)
{
    std::int32_t target = 9;
    const std::vector<platform::com::Variant> values{
        platform::com::Variant(),
        platform::com::Variant::null(),
        platform::com::Variant(std::int16_t{-3}),
        platform::com::Variant(std::int32_t{-70000}),
        platform::com::Variant(2.5f),
        platform::com::Variant(-1e300),
        platform::com::Variant(true),
        platform::com::Variant(std::uint8_t{200}),
        platform::com::Variant("t\xC3\xA9xt"),
        platform::com::Variant::error(DISP_E_PARAMNOTFOUND),
        platform::com::Variant::fromI8(-(std::int64_t(1) << 40)),
        platform::com::Variant::fromUI4(0xFFFFFFFFu),
        platform::com::Variant(platform::com::SafeArray::vector(VT_I4, 3, 1)),
        matrix(),
    };
    for (const auto& v : values) {
        StreamWriter w;
        ASSERT_EQ(w.writeVariant(v), S_OK) << v.debugString();
        StreamReader r(w.data());
        platform::com::Variant back;
        ASSERT_EQ(r.readVariant(back), S_OK) << v.debugString();
        EXPECT_EQ(back, v) << v.debugString();
        EXPECT_TRUE(r.atEnd());
    }
    // A BYREF value is stored as the value it points at.
    StreamWriter w;
    // The stored form carries the pointed-at 9, and it reads back as a plain int32.
    ASSERT_EQ(w.writeVariant(platform::com::Variant::byRef(&target)), S_OK);
    StreamReader r(w.data());
    platform::com::Variant back;
    ASSERT_EQ(r.readVariant(back), S_OK);
    EXPECT_EQ(back, platform::com::Variant(std::int32_t{9}));
}

// A dispatch pointer, even a null one, is refused. So is an array holding an unknown pointer. The
// writer's data stays empty after both, so a nested failure leaves no partial bytes either.
TEST(StreamVariant, interfacesCannotBeStoredAndNothingIsWritten)
{
    StreamWriter w;
    EXPECT_EQ(w.writeVariant(platform::com::Variant(static_cast<IDispatch*>(nullptr))), DISP_E_BADVARTYPE);
    auto a = platform::com::SafeArray::vector(VT_VARIANT, 2);
    ASSERT_EQ(a.putElement(1, platform::com::Variant::fromUnknown(nullptr)), S_OK);
    EXPECT_EQ(w.writeVariant(platform::com::Variant(std::move(a))), DISP_E_BADVARTYPE);
    EXPECT_TRUE(w.data().empty());
}

TEST(StreamVariant, damagedDataFailsWithoutAllocatingOrMoving)
{
    // The first two bytes are the little-endian VARTYPE, so 03 20 is VT_ARRAY with VT_I4.
    // Unstorable or inconsistent tags give STG_E_DOCFILECORRUPT, while data too short for what it
    // declares gives STG_E_READFAULT.
    const std::vector<std::pair<Bytes, HRESULT>> cases{
        {{0x09, 0x00}, STG_E_DOCFILECORRUPT},             // VT_DISPATCH
        {{0x0C, 0x00}, STG_E_DOCFILECORRUPT},             // bare VT_VARIANT
        {{0x03, 0x00, 0x01}, STG_E_READFAULT},            // short I4
        {{0x03, 0x20, 0x00, 0x00}, STG_E_DOCFILECORRUPT}, // array without dimensions
        {{0x03, 0x20, 0x01, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, STG_E_READFAULT}, // 2^31 elements
        {{0x0C, 0x60, 0x01, 0x00, 0, 0, 0, 0, 1, 0, 0, 0}, STG_E_DOCFILECORRUPT},        // BYREF bit set
    };
    // v starts as int32 1 and must still equal 1, with the position still 0, after every failed
    // read.
    for (const auto& [data, status] : cases) {
        StreamReader r(data);
        platform::com::Variant v(std::int32_t{1});
        EXPECT_EQ(r.readVariant(v), status);
        EXPECT_EQ(v, platform::com::Variant(std::int32_t{1}));
        EXPECT_EQ(r.position(), 0u);
    }
}

} // namespace
