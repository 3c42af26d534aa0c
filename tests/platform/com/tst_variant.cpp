/*
 * Checks Variant conversion, references and ownership. changeType converts a source into a
 * requested VARTYPE following the rules the table pins down, and on failure leaves the destination
 * untouched. Range errors give DISP_E_OVERFLOW, and unparsable or unconvertible values give
 * DISP_E_TYPEMISMATCH. Unsupported target types give DISP_E_BADVARTYPE. Separate tests cover BYREF
 * variants that read and write caller storage, deep copies and moves, the alpha-bool flag and
 * type-name spelling.
 */
#include "platform/com/Variant.h"

#include "platform/com/SafeArray.h"

#include <gtest/gtest.h>

#include <limits>

using platform::com::Variant;

namespace {

// One conversion: from converted to type to must return status and, on success, produce expected.
struct ConversionCase {
    const char* label;
    Variant from;
    VARTYPE to;
    HRESULT status;
    Variant expected; // checked only on success
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.label; }

class VariantConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(VariantConversion, convertsWithPlatformRules)
{
    const ConversionCase& c = GetParam();
    // The destination starts as text so that any change by a failed call shows.
    Variant dest(std::string("untouched"));
    const HRESULT h = Variant::changeType(dest, c.from, c.to);
    EXPECT_EQ(h, c.status) << c.label;
    if (SUCCEEDED(c.status)) {
        EXPECT_EQ(dest, c.expected) << c.label << ": got " << dest.debugString();
        return;
    }
    // A failed conversion leaves the destination as it was.
    EXPECT_EQ(dest, Variant(std::string("untouched"))) << c.label;
}

// Ties round to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Text is trimmed and may hold a
// fraction, exponent or &H hex (&H1F is 31), but nothing trailing. Empty gives zero or "", while
// null and missing fail. 0x80000000 is one past the largest VT_I4, and 32768 one past VT_I2. True
// becomes -1 as a number and as text. Doubles print with 15 significant digits, and "0,5" fails
// because only "." is the decimal point. Arrays, BYREF targets and VT_CY are refused.
const ConversionCase conversionCases[] = {
    // to VT_I4
    {"i2 to i4", Variant(std::int16_t(-7)), VT_I4, S_OK, Variant(-7)},
    {"r4 rounds half to even (2.5)", Variant(2.5f), VT_I4, S_OK, Variant(2)},
    {"r8 rounds half to even (3.5)", Variant(3.5), VT_I4, S_OK, Variant(4)},
    {"r8 rounds -2.5 to -2", Variant(-2.5), VT_I4, S_OK, Variant(-2)},
    {"r8 too large", Variant(3e10), VT_I4, DISP_E_OVERFLOW, {}},
    {"bool true is -1", Variant(true), VT_I4, S_OK, Variant(-1)},
    {"empty is 0", Variant(), VT_I4, S_OK, Variant(0)},
    {"text number", Variant(" 42 "), VT_I4, S_OK, Variant(42)},
    {"text negative decimal", Variant("-12.5"), VT_I4, S_OK, Variant(-12)},
    {"text exponent", Variant("1e3"), VT_I4, S_OK, Variant(1000)},
    {"text hex", Variant("&H1F"), VT_I4, S_OK, Variant(31)},
    {"text not a number", Variant("abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"empty text", Variant(""), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"text with trailing junk", Variant("12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"text too large", Variant("99999999999"), VT_I4, DISP_E_OVERFLOW, {}},
    {"null", Variant::null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"missing argument", Variant::missing(), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"ui4 above i4 range", Variant::fromUI4(0x80000000u), VT_I4, DISP_E_OVERFLOW, {}},
    // to VT_I2
    {"i4 fits i2", Variant(-32768), VT_I2, S_OK, Variant(std::int16_t(-32768))},
    {"i4 beyond i2", Variant(32768), VT_I2, DISP_E_OVERFLOW, {}},
    {"text to i2", Variant("123"), VT_I2, S_OK, Variant(std::int16_t(123))},
    // to VT_UI1
    {"i4 to ui1", Variant(255), VT_UI1, S_OK, Variant(std::uint8_t(255))},
    {"negative to ui1", Variant(-1), VT_UI1, DISP_E_OVERFLOW, {}},
    // to VT_R4
    {"i4 to r4", Variant(3), VT_R4, S_OK, Variant(3.0f)},
    {"text to r4", Variant("0.5"), VT_R4, S_OK, Variant(0.5f)},
    {"text with comma is not C locale", Variant("0,5"), VT_R4, DISP_E_TYPEMISMATCH, {}},
    {"r8 beyond float", Variant(1e300), VT_R4, DISP_E_OVERFLOW, {}},
    {"empty to r4", Variant(), VT_R4, S_OK, Variant(0.0f)},
    // to VT_BSTR
    {"i4 to text", Variant(-15), VT_BSTR, S_OK, Variant("-15")},
    {"r4 to text", Variant(0.1f), VT_BSTR, S_OK, Variant("0.1")},
    {"r8 to text", Variant(1.0 / 3.0), VT_BSTR, S_OK, Variant("0.333333333333333")},
    {"r8 large to text", Variant(1e20), VT_BSTR, S_OK, Variant("1E+20")},
    {"bool to text", Variant(true), VT_BSTR, S_OK, Variant("-1")},
    {"ui1 to text", Variant(std::uint8_t(200)), VT_BSTR, S_OK, Variant("200")},
    {"empty to text", Variant(), VT_BSTR, S_OK, Variant("")},
    {"null to text", Variant::null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
    // to VT_BOOL
    {"nonzero to bool", Variant(5), VT_BOOL, S_OK, Variant(true)},
    {"zero to bool", Variant(0.0), VT_BOOL, S_OK, Variant(false)},
    {"text True", Variant("True"), VT_BOOL, S_OK, Variant(true)},
    {"text false any case", Variant("fALSE"), VT_BOOL, S_OK, Variant(false)},
    {"text number to bool", Variant("0"), VT_BOOL, S_OK, Variant(false)},
    {"text word to bool", Variant("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
    // arrays and unsupported targets
    {"array to i4", Variant(platform::com::SafeArray::vector(VT_I4, 2)), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"to byref", Variant(1), static_cast<VARTYPE>(VT_I4 | VT_BYREF), DISP_E_BADVARTYPE, {}},
    {"to currency", Variant(1), VT_CY, DISP_E_BADVARTYPE, {}},
};

// Each row above becomes one instance of convertsWithPlatformRules, named through PrintTo.
INSTANTIATE_TEST_SUITE_P(Table, VariantConversion, testing::ValuesIn(conversionCases));

TEST(Variant, byRefReadsAndWritesCallerStorage)
{
    std::int32_t state = 0;
    // The variant refers to state rather than holding a value, and its type carries the VT_BYREF
    // bit.
    Variant ref = Variant::byRef(&state);
    EXPECT_EQ(ref.vt(), VT_I4 | VT_BYREF);
    // The VT_I2 192 is converted to VT_I4 and written into state. dereferenced then reads it back
    // as a plain VT_I4.
    ASSERT_EQ(ref.assignThroughRef(Variant(std::int16_t(192))), S_OK);
    EXPECT_EQ(state, 192);
    EXPECT_EQ(ref.dereferenced(), Variant(192));

    // A value that does not fit leaves the caller's storage alone.
    std::int16_t small = 5;
    Variant smallRef = Variant::byRefI2(&small);
    // 100000 exceeds the 16-bit range of the referenced storage, so the write is refused before
    // touching it.
    EXPECT_EQ(smallRef.assignThroughRef(Variant(100000)), DISP_E_OVERFLOW);
    EXPECT_EQ(small, 5);

    Variant target;
    Variant varRef = Variant::byRef(&target);
    // A reference to a Variant stores any value as is, and target yields that very Variant, as the
    // address comparison shows.
    ASSERT_EQ(varRef.assignThroughRef(Variant("text")), S_OK);
    EXPECT_EQ(target, Variant("text"));
    EXPECT_EQ(&varRef.target(), &target);
}

TEST(Variant, conversionThroughByRefSource)
{
    double d = 2.75;
    Variant ref = Variant::byRef(&d);
    Variant out;
    // A BYREF source is read through its pointer, so 2.75 rounds to 3 as VT_I2.
    ASSERT_EQ(Variant::changeType(out, ref, VT_I2), S_OK);
    EXPECT_EQ(out, Variant(std::int16_t(3)));
    // In-place conversion of a BYREF variant gives a plain value.
    ASSERT_EQ(ref.changeType(VT_R8), S_OK);
    // After the in-place conversion, ref no longer depends on d and simply holds 2.75.
    EXPECT_EQ(ref, Variant(2.75));
}

TEST(Variant, copiesAreDeep)
{
    platform::com::SafeArray a = platform::com::SafeArray::vector(VT_BSTR, 2);
    ASSERT_EQ(a.putElement(0, Variant("x")), S_OK);
    Variant v(a);
    Variant copy = v;
    // copy owns its own array, so changing element 0 through it leaves the "x" in v.
    ASSERT_EQ(copy.array()->putElement(0, Variant("changed")), S_OK);
    Variant e;
    ASSERT_EQ(v.array()->getElement(0, e), S_OK);
    EXPECT_EQ(e, Variant("x"));
    EXPECT_EQ(v.vt(), VT_ARRAY | VT_BSTR);

    // Moving hands the array and its type to moved and leaves the source empty.
    Variant moved = std::move(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(moved.vt(), VT_ARRAY | VT_BSTR);
}

TEST(Variant, alphaBoolFlag)
{
    Variant out;
    // With VARIANT_ALPHABOOL, false becomes the word "False", while without it true becomes "-1",
    // as in the table.
    ASSERT_EQ(Variant::changeType(out, Variant(false), VT_BSTR, VARIANT_ALPHABOOL), S_OK);
    EXPECT_EQ(out, Variant("False"));
}

TEST(Variant, typeNames)
{
    // Flag bits come first, joined to the base type name with "|".
    EXPECT_EQ(platform::com::varTypeName(VT_ARRAY | VT_BSTR), "VT_ARRAY|VT_BSTR");
    EXPECT_EQ(platform::com::varTypeName(VT_BYREF | VT_VARIANT), "VT_BYREF|VT_VARIANT");
}

} // namespace
