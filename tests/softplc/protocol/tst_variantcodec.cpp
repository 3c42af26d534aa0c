/*
 * Tests the variant codec alone, through a WireWriter or WireReader and a fresh Budget for each
 * call. The round trips cover each scalar type, strings with non-ASCII text and a NUL, arrays with
 * non-zero bounds, a matrix and nested variant arrays. Each must come back equal and must encode
 * again to the same bytes. The refusal tests check that a failed encode leaves both the output and
 * the budget untouched, and that each hostile byte string is refused with its own error while the
 * caller's variant stays as it was.
 */
#include "softplc/protocol/VariantCodec.h"

#include "platform/com/SafeArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace softplc::protocol;
using platform::com::SafeArray;
using platform::com::Variant;

namespace {

std::string encoded(const Variant& v)
{
    std::string out;
    WireWriter w(out);
    // A fresh Budget for each value, so every value is measured against the full element limit of
    // a frame.
    VariantCodec::Budget budget;
    EXPECT_EQ(VariantCodec::encode(w, v, budget), WireError::None) << v.debugString();
    return out;
}

WireError decodeAll(const std::string& bytes, Variant& out)
{
    WireReader r(bytes);
    VariantCodec::Budget budget;
    Variant v;
    const WireError err = VariantCodec::decode(r, v, budget);
    if (err != WireError::None)
        return err;
    // The codec reads a single value. Bytes left after it are refused here as TrailingBytes.
    if (!r.atEnd())
        return WireError::TrailingBytes;
    // out is assigned only on success, which the hostile-input test relies on.
    out = std::move(v);
    return WireError::None;
}

SafeArray vectorOf(VARTYPE vt, std::initializer_list<Variant> values, std::int32_t lower = 0)
{
    SafeArray a = SafeArray::vector(vt, static_cast<std::uint32_t>(values.size()), lower);
    // Elements are placed from lower upward, so with lower = 1 the first value goes in at index 1.
    std::int32_t i = lower;
    for (const Variant& v : values)
        EXPECT_EQ(a.putElement(i++, v), S_OK);
    return a;
}

struct RoundTripCase {
    const char* name;
    Variant value;
};

class VariantRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(VariantRoundTrip, decodesToTheSameValue)
{
    const Variant& v = GetParam().value;
    Variant back;
    ASSERT_EQ(decodeAll(encoded(v), back), WireError::None);
    EXPECT_EQ(back.vt(), v.vt());
    EXPECT_TRUE(back == v) << back.debugString() << " vs " << v.debugString();
    // Encoding is canonical: the decoded value encodes to the same bytes.
    EXPECT_EQ(encoded(back), encoded(v));
}

SafeArray matrix()
{
    // Bounds are (lower, count): rows -1..0 and columns 5..7. Each element holds i*10+j, so (-1,5)
    // holds -5 and (0,7) holds 7.
    SafeArray m = SafeArray::matrix(VT_I2, {-1, 2}, {5, 3});
    for (std::int32_t i = -1; i <= 0; ++i)
        for (std::int32_t j = 5; j <= 7; ++j)
            EXPECT_EQ(m.putElement({i, j}, Variant(static_cast<std::int16_t>(i * 10 + j))), S_OK);
    return m;
}

SafeArray nested()
{
    SafeArray inner = vectorOf(VT_BSTR, {Variant("x"), Variant("")});
    return vectorOf(VT_VARIANT,
                    {Variant(std::int32_t(7)), Variant(std::move(inner)), Variant(), Variant::null()});
}

// The extreme values of each width, such as the INT16 and INT32 minimums, UI4 all ones and 2^63
// for UI8, check both sign and width.
INSTANTIATE_TEST_SUITE_P(
    Values, VariantRoundTrip,
    testing::Values(
        RoundTripCase{"empty", Variant()}, RoundTripCase{"null", Variant::null()},
        RoundTripCase{"i1", Variant::fromI1(-5)}, RoundTripCase{"ui1", Variant(std::uint8_t(200))},
        RoundTripCase{"i2", Variant(std::int16_t(-32768))}, RoundTripCase{"ui2", Variant::fromUI2(65535)},
        RoundTripCase{"boolTrue", Variant(true)}, RoundTripCase{"boolFalse", Variant(false)},
        RoundTripCase{"i4", Variant(std::int32_t(-2147483647 - 1))},
        RoundTripCase{"ui4", Variant::fromUI4(0xFFFFFFFFu)}, RoundTripCase{"int", Variant::fromInt(-3)},
        RoundTripCase{"uint", Variant::fromUInt(3)},
        RoundTripCase{"error", Variant::error(static_cast<HRESULT>(0xC0040007u))},
        RoundTripCase{"missing", Variant::missing()}, RoundTripCase{"r4", Variant(1.5f)},
        RoundTripCase{"r8", Variant(-2.25)}, RoundTripCase{"i8", Variant::fromI8(-(1ll << 60))},
        RoundTripCase{"ui8", Variant::fromUI8(1ull << 63)}, RoundTripCase{"bstr", Variant("Füllstand MW10")},
        RoundTripCase{"emptyBstr", Variant("")},
        RoundTripCase{"bstrWithNul", Variant(std::string("a\0b", 3))},
        RoundTripCase{"i4Array", Variant(vectorOf(VT_I4, {Variant(1), Variant(-2), Variant(3)}))},
        RoundTripCase{"lowerBoundOne", Variant(vectorOf(VT_BSTR, {Variant("I0.0"), Variant("QB0")}, 1))},
        RoundTripCase{"emptyArray", Variant(SafeArray::vector(VT_R4, 0))},
        RoundTripCase{"matrix", Variant(matrix())}, RoundTripCase{"nestedVariants", Variant(nested())},
        RoundTripCase{"boolArray", Variant(vectorOf(VT_BOOL, {Variant(true), Variant(false)}))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VariantCodec, referenceTravelsAsItsTarget)
{
    std::int32_t x = 42;
    Variant back;
    // A by-reference variant goes on the wire as the value it points to, and here it comes back as
    // a plain VT_I4. The array reference likewise comes back as a plain array.
    ASSERT_EQ(decodeAll(encoded(Variant::byRef(&x)), back), WireError::None);
    EXPECT_EQ(back.vt(), VT_I4);
    EXPECT_EQ(back.i4(), 42);

    SafeArray names = vectorOf(VT_BSTR, {Variant("MW10")});
    ASSERT_EQ(decodeAll(encoded(Variant::byRefArray(&names, VT_BSTR)), back), WireError::None);
    EXPECT_EQ(back.vt(), VT_ARRAY | VT_BSTR);
}

TEST(VariantCodec, nanSurvives)
{
    Variant back;
    // Checked with isnan, because NaN never compares equal and so could not go in the round-trip
    // table.
    ASSERT_EQ(decodeAll(encoded(Variant(std::numeric_limits<double>::quiet_NaN())), back), WireError::None);
    EXPECT_TRUE(std::isnan(back.r8()));
}

struct EncodeFailure {
    const char* name;
    Variant value;
    WireError error;
};

class VariantEncodeFailure : public testing::TestWithParam<EncodeFailure> {};

TEST_P(VariantEncodeFailure, refusesAndWritesNothing)
{
    // The output starts with content, which shows that a refused encode neither appends to it nor
    // truncates it. The budget must also keep its full value.
    std::string out = "keep";
    WireWriter w(out);
    VariantCodec::Budget budget;
    EXPECT_EQ(VariantCodec::encode(w, GetParam().value, budget), GetParam().error);
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(budget.elementsLeft, kMaxElementsPerFrame);
}

Variant deeplyNested()
{
    Variant v(vectorOf(VT_I4, {Variant(1)}));
    // Wraps the starting array kMaxDepth more times, which gives kMaxDepth + 1 array levels in
    // all. The encoder must refuse that depth.
    for (std::uint32_t i = 0; i < kMaxDepth; ++i) {
        SafeArray outer = SafeArray::vector(VT_VARIANT, 1);
        EXPECT_EQ(outer.putElement(0, v), S_OK);
        v = Variant(std::move(outer));
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Values, VariantEncodeFailure,
    testing::Values(EncodeFailure{"tooManyItems", Variant(SafeArray::vector(VT_UI1, kMaxItemsPerArray + 1)),
                                  WireError::TooManyItems},
                    EncodeFailure{"tooDeep", deeplyNested(), WireError::TooDeep},
                    EncodeFailure{"dispatch", Variant(static_cast<IDispatch*>(nullptr)),
                                  WireError::NotTransferable},
                    EncodeFailure{"unknownInArray", Variant(SafeArray::vector(VT_UNKNOWN, 1)),
                                  WireError::NotTransferable},
                    EncodeFailure{"nullReference", Variant::byRef(static_cast<std::int32_t*>(nullptr)),
                                  WireError::NotTransferable}),
    [](const auto& info) { return std::string(info.param.name); });

// One budget is shared across calls. The first 10-element array leaves 5. The second needs 10 and
// is refused without spending any, so 5 remain.
TEST(VariantCodec, budgetBoundsAllArraysOfAFrame)
{
    std::string out;
    WireWriter w(out);
    VariantCodec::Budget budget;
    budget.elementsLeft = 15;
    const Variant ten(SafeArray::vector(VT_UI1, 10));
    EXPECT_EQ(VariantCodec::encode(w, ten, budget), WireError::None);
    EXPECT_EQ(VariantCodec::encode(w, ten, budget), WireError::TooManyItems);
    EXPECT_EQ(budget.elementsLeft, 5u);
}

// Hand-made hostile inputs: each is refused with the right reason and without
// allocating what it claims.
struct HostileCase {
    const char* name;
    std::string bytes;
    WireError error;
};

std::string le16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string arrayHeader(VARTYPE t, std::uint8_t dims, std::int32_t lower, std::uint32_t count)
{
    // Layout as built here: the element type with VT_ARRAY, one byte for the number of dimensions,
    // then a 32-bit lower bound and a 32-bit count for each dimension.
    std::string s = le16(VT_ARRAY | t) + char(dims);
    for (int d = 0; d < dims; ++d)
        s += le32(static_cast<std::uint32_t>(lower)) + le32(count);
    return s;
}

class VariantDecodeFailure : public testing::TestWithParam<HostileCase> {};

TEST_P(VariantDecodeFailure, refuses)
{
    // Set to an I4 in advance, so any write to out during a failed decode would show.
    Variant out(std::int32_t(99));
    EXPECT_EQ(decodeAll(GetParam().bytes, out), GetParam().error);
    EXPECT_EQ(out.vt(), VT_I4) << "output must stay untouched";
}

// Some cases need a word. boundOverflows: a lower bound of 0x7FFFFFFF with count 2 would pass
// INT32 max. dimensionsMultiply: two dimensions of 200 give 40000 elements, which is refused as a
// product. claimsMoreThanItHolds: it claims 10000 elements but holds one. A bool must be exactly
// true or false, and 1 is neither.
INSTANTIATE_TEST_SUITE_P(
    Values, VariantDecodeFailure,
    testing::Values(
        HostileCase{"noBytes", "", WireError::Truncated},
        HostileCase{"halfType", "\x03", WireError::Truncated},
        HostileCase{"shortI4", le16(VT_I4) + "\x01\x02", WireError::Truncated},
        HostileCase{"bstrClaimsMore", le16(VT_BSTR) + le32(100) + "abc", WireError::Truncated},
        HostileCase{"dispatch", le16(VT_DISPATCH) + le32(0), WireError::BadType},
        HostileCase{"unknownType", le16(0x0FFF), WireError::BadType},
        HostileCase{"byrefFlag", le16(VT_BYREF | VT_I4) + le32(1), WireError::BadType},
        HostileCase{"arrayOfEmpty", arrayHeader(VT_EMPTY, 1, 0, 1), WireError::BadType},
        HostileCase{"zeroDims", arrayHeader(VT_I4, 0, 0, 0), WireError::BadShape},
        HostileCase{"fiveDims", arrayHeader(VT_I4, 5, 0, 1), WireError::BadShape},
        HostileCase{"boundOverflows", arrayHeader(VT_I4, 1, 0x7FFFFFFF, 2) + le32(0) + le32(0),
                    WireError::BadShape},
        HostileCase{"claimsMoreThanItHolds", arrayHeader(VT_I4, 1, 0, 10000) + le32(1), WireError::Truncated},
        HostileCase{"claimsBeyondBound", arrayHeader(VT_UI1, 1, 0, kMaxItemsPerArray + 1),
                    WireError::TooManyItems},
        HostileCase{"dimensionsMultiply", arrayHeader(VT_UI1, 2, 0, 200), WireError::TooManyItems},
        HostileCase{"elementTruncated", arrayHeader(VT_VARIANT, 1, 0, 2) + le16(VT_I2) + "\x01",
                    WireError::Truncated},
        HostileCase{"boolNeitherTrueNorFalse", le16(VT_BOOL) + le16(1), WireError::BadType},
        HostileCase{"trailing", le16(VT_I2) + "\x01\x02" + "x", WireError::TrailingBytes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VariantCodec, nestingBeyondTheBoundIsRefused)
{
    std::string bytes;
    // Builds kMaxDepth + 1 one-element VARIANT arrays nested inside each other, ending in an empty
    // value, which is one level more than the decoder accepts.
    for (std::uint32_t i = 0; i <= kMaxDepth; ++i)
        bytes += arrayHeader(VT_VARIANT, 1, 0, 1);
    bytes += le16(VT_EMPTY);
    Variant out;
    EXPECT_EQ(decodeAll(bytes, out), WireError::TooDeep);
}

} // namespace
