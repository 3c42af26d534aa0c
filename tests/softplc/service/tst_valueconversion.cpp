// Conversions between written VARIANTs and item values, and the dead-band rule.

#include "softplc/service/ValueConversion.h"

#include "softplc/core/Engine.h"

#include "platform/com/SafeArray.h"
#include "varctl/engine/ItemCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace softplc::service {
namespace {

// Each Value alternative maps to exactly one VARTYPE.
TEST(ValueConversion, ReadValuesBecomeTheirVariantTypes)
{
    struct Case {
        Value value;
        VARTYPE vt;
    };
    const Case cases[] = {
        {Value{std::uint8_t{1}}, VT_UI1},
        {Value{true}, VT_BOOL},
        {Value{std::int16_t{-1}}, VT_I2},
        {Value{std::uint16_t{1}}, VT_UI2},
        {Value{std::int32_t{-1}}, VT_I4},
        {Value{std::uint32_t{1}}, VT_UI4},
        {Value{1.5f}, VT_R4},
    };
    for (const Case& c : cases) {
        const platform::com::Variant v = toVariant(c.value);
        EXPECT_EQ(v.vt(), c.vt) << v.debugString();
    }
    // A true bool becomes VARIANT_TRUE, not 1.
    EXPECT_EQ(toVariant(Value{true}).boolVal(), VARIANT_TRUE);
}

TEST(ValueConversion, WrittenVariantsBecomeValuesOrAnItemError)
{
    // number and inner must outlive the cases, because the by-reference variants point at them.
    std::int32_t number = 7;
    platform::com::Variant inner("9");
    struct Case {
        const char* what;
        platform::com::Variant written;
        ValueType target;
        std::int32_t error;
        double asNumber; // when there is no error
    };
    // The rows show the rules. Text is trimmed and parsed, and "&HFF" reads as 255. "true" is 1
    // for a bit but -1 for a word. "1e999" is out of range. Empty, null, missing and array values
    // are the wrong type. By-reference values, including a variant by reference, are followed.
    const Case cases[] = {
        {"bool true", platform::com::Variant(true), ValueType::Byte, 0, 1},
        {"byte", platform::com::Variant(std::uint8_t{200}), ValueType::Byte, 0, 200},
        {"i8", platform::com::Variant::fromI8(-5), ValueType::DInt, 0, -5},
        {"real", platform::com::Variant(2.25), ValueType::Real, 0, 2.25},
        {"text number", platform::com::Variant(" 12.5 "), ValueType::Real, 0, 12.5},
        {"text hex", platform::com::Variant("&HFF"), ValueType::Byte, 0, 255},
        {"text true for a bit", platform::com::Variant("TRUE"), ValueType::Bit, 0, 1},
        {"text true for a word", platform::com::Variant("true"), ValueType::Word, 0, -1},
        {"text overflow", platform::com::Variant("1e999"), ValueType::Real, OPC_E_RANGE, 0},
        {"text not a number", platform::com::Variant("x1"), ValueType::Byte, OPC_E_BADTYPE, 0},
        {"empty", platform::com::Variant(), ValueType::Byte, OPC_E_BADTYPE, 0},
        {"null", platform::com::Variant::null(), ValueType::Byte, OPC_E_BADTYPE, 0},
        {"error", platform::com::Variant::missing(), ValueType::Byte, OPC_E_BADTYPE, 0},
        {"array", platform::com::Variant(platform::com::SafeArray::vector(VT_I4, 1)), ValueType::Byte,
         OPC_E_BADTYPE, 0},
        {"by reference", platform::com::Variant::byRef(&number), ValueType::Byte, 0, 7},
        {"variant by reference", platform::com::Variant::byRef(&inner), ValueType::Byte, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The value is preset to 99, so a conversion that reports success but stores nothing would
        // show up.
        Value value{std::uint8_t{99}};
        EXPECT_EQ(toValue(c.written, c.target, value), c.error);
        if (c.error == 0) {
            EXPECT_DOUBLE_EQ(toDouble(value), c.asNumber);
        }
    }
}

TEST(ValueConversion, ItemErrorsAndQualitiesAreTheOpcValues)
{
    EXPECT_EQ(itemErrorCode(core::ItemError::None), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(itemErrorCode(core::ItemError::NoRights)), 0xC0040006u);
    EXPECT_EQ(static_cast<std::uint32_t>(itemErrorCode(core::ItemError::UnknownItem)), 0xC0040007u);
    EXPECT_EQ(static_cast<std::uint32_t>(itemErrorCode(core::ItemError::OutOfRange)), 0xC004000Bu);
    EXPECT_EQ(QUALITY_GOOD, 0xC0);
    EXPECT_EQ(QUALITY_NOT_CONNECTED, 8);

    core::Engine engine;
    // A stopped engine, including a new one, gives not-connected quality; a running engine gives
    // good quality.
    EXPECT_EQ(qualityOf(engine), QUALITY_NOT_CONNECTED);
    ASSERT_TRUE(engine.run());
    EXPECT_EQ(qualityOf(engine), QUALITY_GOOD);
    engine.stop();
    EXPECT_EQ(qualityOf(engine), QUALITY_NOT_CONNECTED);
}

TEST(ValueConversion, DeadBandRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Value last, now;
        ValueType type;
        float band;
        bool moved;
    };
    // A number counts as moved only when it moves strictly beyond the band: 0 to 5 with a band of
    // 5 is held, 0 to 6 is sent. A band of 0, a negative band or a NaN band sends any change. Bits
    // and bools ignore the band. NaN counts as moved from a number but not from NaN, and infinity
    // counts as moved even with a band of 1e30.
    const Case cases[] = {
        {Value{std::int16_t{0}}, Value{std::int16_t{5}}, ValueType::Word, 5, false},
        {Value{std::int16_t{0}}, Value{std::int16_t{6}}, ValueType::Word, 5, true},
        {Value{std::int16_t{6}}, Value{std::int16_t{0}}, ValueType::Word, 5, true},
        {Value{std::int16_t{3}}, Value{std::int16_t{3}}, ValueType::Word, 0, false},
        {Value{std::int16_t{3}}, Value{std::int16_t{4}}, ValueType::Word, 0, true},
        {Value{std::int16_t{3}}, Value{std::int16_t{4}}, ValueType::Word, -2, true},
        {Value{std::int16_t{3}}, Value{std::int16_t{4}}, ValueType::Word, nan, true},
        {Value{std::uint8_t{0}}, Value{std::uint8_t{1}}, ValueType::Bit, 5, true},
        {Value{false}, Value{true}, ValueType::Bool, 5, true},
        {Value{1.0f}, Value{1.25f}, ValueType::Real, 0.5f, false},
        {Value{1.0f}, Value{nan}, ValueType::Real, 0.5f, true},
        {Value{nan}, Value{nan}, ValueType::Real, 0, false},
        {Value{1.0f}, Value{std::numeric_limits<float>::infinity()}, ValueType::Real, 1e30f, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        // The row index tells which case failed.
        SCOPED_TRACE(row++);
        EXPECT_EQ(movedBeyond(c.last, c.now, c.type, c.band), c.moved);
    }
}

} // namespace
} // namespace softplc::service
