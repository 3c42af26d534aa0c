/*
 * Checks convert() against a table of cases and checks varType() for every ValueType. Each
 * ConvertCase gives an input Value, a target ValueType and the expected ItemError, and on success
 * the exact Value expected. The parameterised Conversion test compares the error and, on success,
 * both the variant alternative and the value, so a right number held in the wrong type still
 * fails. The suites cover bit and bool ranges, integer width and sign limits, and floating input,
 * which the cases expect to be rounded half to even before the range check.
 */
#include "softplc/core/ItemError.h"
#include "softplc/core/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace softplc::core {
namespace {

// One row of the conversion table, given as a parameter to the Conversion test.
struct ConvertCase {
    const char* label;
    Value input;
    ValueType target;
    // When this is not None, expected is left as a default {} and the test never reads it.
    ItemError error;
    Value expected; // compared only on success
};

// gtest finds this PrintTo overload by argument-dependent lookup, so test names and failure
// messages show the row's label instead of a byte dump of the struct.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.label; }

class Conversion : public testing::TestWithParam<ConvertCase> {};

TEST_P(Conversion, ChecksRangeAndKeepsTheTargetRepresentation)
{
    const ConvertCase& c = GetParam();
    const ConvertResult r = convert(c.input, c.target);
    EXPECT_EQ(r.error, c.error);
    if (c.error == ItemError::None) {
        // The index check makes the result hold the target's own representation: a Word must come
        // back as int16_t, not as the int that went in.
        EXPECT_EQ(r.value.index(), c.expected.index());
        EXPECT_EQ(r.value, c.expected);
    }
}

using T = ValueType;
// Short aliases keep each table row on one line.
constexpr auto Ok = ItemError::None;
constexpr auto Range = ItemError::OutOfRange;

// Bit and Bool both accept only 0 and 1 from any input type, but Bit stores a uint8_t and Bool a
// bool. So int 5 is out of range for Bool rather than being taken as true.
INSTANTIATE_TEST_SUITE_P(
    Bits, Conversion,
    testing::Values(ConvertCase{"bit from true", Value{true}, T::Bit, Ok, Value{std::uint8_t{1}}},
                    ConvertCase{"bit from int 0", Value{0}, T::Bit, Ok, Value{std::uint8_t{0}}},
                    ConvertCase{"bit from int 1", Value{1}, T::Bit, Ok, Value{std::uint8_t{1}}},
                    ConvertCase{"bit from int 2", Value{2}, T::Bit, Range, {}},
                    ConvertCase{"bit from int -1", Value{-1}, T::Bit, Range, {}},
                    ConvertCase{"bit from double 1.0", Value{1.0}, T::Bit, Ok, Value{std::uint8_t{1}}},
                    ConvertCase{"bool from int 1", Value{1}, T::Bool, Ok, Value{true}},
                    ConvertCase{"bool from false", Value{false}, T::Bool, Ok, Value{false}},
                    ConvertCase{"bool from int 5", Value{5}, T::Bool, Range, {}}));

// Word and Int accept -32768..32767, UWord 0..65535, DWord and DInt the int32 range, and UDWord
// 0..4294967295. Both "int 65535" and "uword -1" are refused, so the sign is checked and not only
// the bit width. The uint64 max row feeds an unsigned input larger than any signed type.
INSTANTIATE_TEST_SUITE_P(
    Integers, Conversion,
    testing::Values(
        ConvertCase{"byte 0", Value{0}, T::Byte, Ok, Value{std::uint8_t{0}}},
        ConvertCase{"byte 255", Value{255}, T::Byte, Ok, Value{std::uint8_t{255}}},
        ConvertCase{"byte 256", Value{256}, T::Byte, Range, {}},
        ConvertCase{"byte -1", Value{-1}, T::Byte, Range, {}},
        ConvertCase{
            "byte from uint64 max", Value{std::numeric_limits<std::uint64_t>::max()}, T::Byte, Range, {}},
        ConvertCase{"word -32768", Value{-32768}, T::Word, Ok, Value{std::int16_t{-32768}}},
        ConvertCase{"word 32767", Value{32767}, T::Word, Ok, Value{std::int16_t{32767}}},
        ConvertCase{"word 32768", Value{32768}, T::Word, Range, {}},
        ConvertCase{"word -32769", Value{-32769}, T::Word, Range, {}},
        ConvertCase{"int 65535", Value{65535}, T::Int, Range, {}},
        ConvertCase{"uword 65535", Value{65535}, T::UWord, Ok, Value{std::uint16_t{65535}}},
        ConvertCase{"uword 65536", Value{65536}, T::UWord, Range, {}},
        ConvertCase{"uword -1", Value{std::int16_t{-1}}, T::UWord, Range, {}},
        ConvertCase{"dword int32 min", Value{std::numeric_limits<std::int32_t>::min()}, T::DWord, Ok,
                    Value{std::numeric_limits<std::int32_t>::min()}},
        ConvertCase{"dword 2^31", Value{std::int64_t{1} << 31}, T::DWord, Range, {}},
        ConvertCase{"dint uint32 max", Value{std::numeric_limits<std::uint32_t>::max()}, T::DInt, Range, {}},
        ConvertCase{"udword uint32 max", Value{std::numeric_limits<std::uint32_t>::max()}, T::UDWord, Ok,
                    Value{std::numeric_limits<std::uint32_t>::max()}},
        ConvertCase{"udword 2^32", Value{std::int64_t{1} << 32}, T::UDWord, Range, {}},
        ConvertCase{"udword -1", Value{std::int64_t{-1}}, T::UDWord, Range, {}},
        ConvertCase{"word from true", Value{true}, T::Word, Ok, Value{std::int16_t{1}}}));

INSTANTIATE_TEST_SUITE_P(
    Floating, Conversion,
    testing::Values(
        ConvertCase{"byte from 2.4 rounds down", Value{2.4}, T::Byte, Ok, Value{std::uint8_t{2}}},
        ConvertCase{"byte from 2.5 rounds to even", Value{2.5}, T::Byte, Ok, Value{std::uint8_t{2}}},
        ConvertCase{"byte from 3.5 rounds to even", Value{3.5}, T::Byte, Ok, Value{std::uint8_t{4}}},
        ConvertCase{"byte from 255.4", Value{255.4}, T::Byte, Ok, Value{std::uint8_t{255}}},
        ConvertCase{"byte from 255.6", Value{255.6}, T::Byte, Range, {}},
        ConvertCase{"byte from -0.4", Value{-0.4}, T::Byte, Ok, Value{std::uint8_t{0}}},
        ConvertCase{"word from NaN", Value{std::nan("")}, T::Word, Range, {}},
        ConvertCase{
            "dword from infinity", Value{std::numeric_limits<double>::infinity()}, T::DWord, Range, {}},
        ConvertCase{"real from int", Value{-7}, T::Real, Ok, Value{-7.0f}},
        ConvertCase{"real from double", Value{1.5}, T::Real, Ok, Value{1.5f}},
        ConvertCase{"real from 1e39", Value{1e39}, T::Real, Range, {}},
        ConvertCase{"real from -1e39", Value{-1e39}, T::Real, Range, {}},
        ConvertCase{"real from infinity", Value{std::numeric_limits<double>::infinity()}, T::Real, Ok,
                    Value{std::numeric_limits<float>::infinity()}}));

// NaN never compares equal to itself, so it can't be a table row checked with ==. This test takes
// the float alternative and checks it with isnan instead.
TEST(Value, RealKeepsNaN)
{
    const ConvertResult r = convert(Value{std::nan("")}, ValueType::Real);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(std::isnan(std::get<float>(r.value)));
}

// Bit shares UI1 with Byte. Word and Int share I2, and DWord and DInt share I4, so the variant
// code alone doesn't tell these types apart.
TEST(Value, VarTypesOfEveryType)
{
    EXPECT_EQ(varType(ValueType::Bit), vt::UI1);
    EXPECT_EQ(varType(ValueType::Bool), vt::Bool);
    EXPECT_EQ(varType(ValueType::Byte), vt::UI1);
    EXPECT_EQ(varType(ValueType::Word), vt::I2);
    EXPECT_EQ(varType(ValueType::Int), vt::I2);
    EXPECT_EQ(varType(ValueType::UWord), vt::UI2);
    EXPECT_EQ(varType(ValueType::DWord), vt::I4);
    EXPECT_EQ(varType(ValueType::DInt), vt::I4);
    EXPECT_EQ(varType(ValueType::UDWord), vt::UI4);
    EXPECT_EQ(varType(ValueType::Real), vt::R4);
}

} // namespace
} // namespace softplc::core
