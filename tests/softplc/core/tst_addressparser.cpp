/*
 * Checks how AddressParser::parse turns address text into an Address, and which AddressError each
 * malformed text yields. One table-driven test serves three suites of accepted text. Each case
 * gives the expected area, data block, size, offset, bit, value type and the canonical string from
 * toString, and that string must parse back to an equal address. A second table maps rejected text
 * to its error. A third table and two plain tests use the overload taking an EngineConfig to check
 * whether an address lies inside the configured image.
 */
#include "softplc/core/AddressParser.h"
#include "softplc/core/EngineConfig.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace softplc::core {
namespace {

// One accepted input with every Address field it must produce. dataBlock and bit are 0 wherever
// the area or size has none, and canonical is what toString must print.
struct ValidCase {
    const char* text;
    Area area;
    std::uint16_t dataBlock;
    Size size;
    std::uint32_t offset;
    std::uint8_t bit;
    ValueType type;
    const char* canonical;
};

// Found by argument-dependent lookup, so googletest names a failing case by its input text rather
// than by the struct's raw bytes.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ValidAddress : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidAddress, ParsesToFieldsAndCanonicalForm)
{
    const ValidCase& c = GetParam();
    const ParseResult r = AddressParser::parse(c.text);
    // The error enum is cast to int so that the failure message shows a number.
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.error);
    EXPECT_EQ(r.address.area, c.area);
    EXPECT_EQ(r.address.dataBlock, c.dataBlock);
    EXPECT_EQ(r.address.size, c.size);
    EXPECT_EQ(r.address.offset, c.offset);
    EXPECT_EQ(r.address.bit, c.bit);
    EXPECT_EQ(r.address.type, c.type);
    EXPECT_EQ(r.address.toString(), c.canonical);

    // The canonical form parses back to the same address.
    const ParseResult again = AddressParser::parse(r.address.toString());
    // The round trip holds only if toString emits spellings the parser accepts and Address
    // equality compares every field, type included.
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.address, r.address);
}

using A = Area;
using S = Size;
using T = ValueType;

INSTANTIATE_TEST_SUITE_P(
    Areas, ValidAddress,
    testing::Values(ValidCase{"I0.0", A::Input, 0, S::Bit, 0, 0, T::Bit, "I0.0"},
                    ValidCase{"E0.1", A::Input, 0, S::Bit, 0, 1, T::Bit, "I0.1"},
                    ValidCase{"IX3.7", A::Input, 0, S::Bit, 3, 7, T::Bit, "I3.7"},
                    ValidCase{"I1", A::Input, 0, S::Byte, 1, 0, T::Byte, "IB1"},
                    ValidCase{"IB1", A::Input, 0, S::Byte, 1, 0, T::Byte, "IB1"},
                    ValidCase{"EB1", A::Input, 0, S::Byte, 1, 0, T::Byte, "IB1"},
                    ValidCase{"IW2", A::Input, 0, S::Word, 2, 0, T::Word, "IW2"},
                    ValidCase{"EW2", A::Input, 0, S::Word, 2, 0, T::Word, "IW2"},
                    ValidCase{"ID4", A::Input, 0, S::DWord, 4, 0, T::DWord, "ID4"},
                    ValidCase{"ED4", A::Input, 0, S::DWord, 4, 0, T::DWord, "ID4"},
                    ValidCase{"QB0", A::Output, 0, S::Byte, 0, 0, T::Byte, "QB0"},
                    ValidCase{"AB0", A::Output, 0, S::Byte, 0, 0, T::Byte, "QB0"},
                    ValidCase{"Q0.1", A::Output, 0, S::Bit, 0, 1, T::Bit, "Q0.1"},
                    ValidCase{"A0.1", A::Output, 0, S::Bit, 0, 1, T::Bit, "Q0.1"},
                    ValidCase{"AW6", A::Output, 0, S::Word, 6, 0, T::Word, "QW6"},
                    ValidCase{"AD8", A::Output, 0, S::DWord, 8, 0, T::DWord, "QD8"},
                    ValidCase{"M5", A::Memory, 0, S::Byte, 5, 0, T::Byte, "MB5"},
                    ValidCase{"MX5.2", A::Memory, 0, S::Bit, 5, 2, T::Bit, "M5.2"},
                    ValidCase{"MW10", A::Memory, 0, S::Word, 10, 0, T::Word, "MW10"},
                    ValidCase{"MD4", A::Memory, 0, S::DWord, 4, 0, T::DWord, "MD4"},
                    ValidCase{"PIW256", A::PeripheralInput, 0, S::Word, 256, 0, T::Word, "PIW256"},
                    ValidCase{"PEW256", A::PeripheralInput, 0, S::Word, 256, 0, T::Word, "PIW256"},
                    ValidCase{"PIB3", A::PeripheralInput, 0, S::Byte, 3, 0, T::Byte, "PIB3"},
                    ValidCase{"PE3", A::PeripheralInput, 0, S::Byte, 3, 0, T::Byte, "PIB3"},
                    ValidCase{"PQD12", A::PeripheralOutput, 0, S::DWord, 12, 0, T::DWord, "PQD12"},
                    ValidCase{"PAD12", A::PeripheralOutput, 0, S::DWord, 12, 0, T::DWord, "PQD12"},
                    ValidCase{"PA1.3", A::PeripheralOutput, 0, S::Bit, 1, 3, T::Bit, "PQ1.3"},
                    ValidCase{"DB1.DBX0.0", A::DataBlock, 1, S::Bit, 0, 0, T::Bit, "DB1.DBX0.0"},
                    ValidCase{"DB1.DBB2", A::DataBlock, 1, S::Byte, 2, 0, T::Byte, "DB1.DBB2"},
                    ValidCase{"DB1.DBW4", A::DataBlock, 1, S::Word, 4, 0, T::Word, "DB1.DBW4"},
                    ValidCase{"DB16.DBD8", A::DataBlock, 16, S::DWord, 8, 0, T::DWord, "DB16.DBD8"},
                    ValidCase{"MW010", A::Memory, 0, S::Word, 10, 0, T::Word, "MW10"}));

// A suffix stays in the canonical form only when it changes the type from the default for its
// size. :BYTE on a byte gives Byte, the default, so QB0:BYTE prints as QB0. :WORD gives UWord
// instead of the default Word and so stays, as does :BOOL, which turns Bit into Bool.
INSTANTIATE_TEST_SUITE_P(
    TypeSuffixes, ValidAddress,
    testing::Values(ValidCase{"I0.0:BOOL", A::Input, 0, S::Bit, 0, 0, T::Bool, "I0.0:BOOL"},
                    ValidCase{"DB1.DBX0.0:BOOL", A::DataBlock, 1, S::Bit, 0, 0, T::Bool, "DB1.DBX0.0:BOOL"},
                    ValidCase{"QB0:BYTE", A::Output, 0, S::Byte, 0, 0, T::Byte, "QB0"},
                    ValidCase{"I1:BYTE", A::Input, 0, S::Byte, 1, 0, T::Byte, "IB1"},
                    ValidCase{"MW20:WORD", A::Memory, 0, S::Word, 20, 0, T::UWord, "MW20:WORD"},
                    ValidCase{"MW20:INT", A::Memory, 0, S::Word, 20, 0, T::Int, "MW20:INT"},
                    ValidCase{"MD4:DWORD", A::Memory, 0, S::DWord, 4, 0, T::UDWord, "MD4:DWORD"},
                    ValidCase{"MD4:DINT", A::Memory, 0, S::DWord, 4, 0, T::DInt, "MD4:DINT"},
                    ValidCase{"MD4:REAL", A::Memory, 0, S::DWord, 4, 0, T::Real, "MD4:REAL"},
                    ValidCase{"DB3.DBD0:REAL", A::DataBlock, 3, S::DWord, 0, 0, T::Real, "DB3.DBD0:REAL"}));

// Letters match in any case and print upper case. Spaces, tabs, CR and LF around the address are
// trimmed.
INSTANTIATE_TEST_SUITE_P(
    CaseAndWhitespace, ValidAddress,
    testing::Values(ValidCase{"i0.1", A::Input, 0, S::Bit, 0, 1, T::Bit, "I0.1"},
                    ValidCase{"qb0", A::Output, 0, S::Byte, 0, 0, T::Byte, "QB0"},
                    ValidCase{"pEw2", A::PeripheralInput, 0, S::Word, 2, 0, T::Word, "PIW2"},
                    ValidCase{"db1.dbx0.0:bool", A::DataBlock, 1, S::Bit, 0, 0, T::Bool, "DB1.DBX0.0:BOOL"},
                    ValidCase{"Md4:Real", A::Memory, 0, S::DWord, 4, 0, T::Real, "MD4:REAL"},
                    ValidCase{"  QB0  ", A::Output, 0, S::Byte, 0, 0, T::Byte, "QB0"},
                    ValidCase{"\tI1\r\n", A::Input, 0, S::Byte, 1, 0, T::Byte, "IB1"}));

struct InvalidCase {
    const char* text;
    AddressError error;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class InvalidAddress : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidAddress, IsRejectedWithItsError)
{
    const ParseResult r = AddressParser::parse(GetParam().text);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, GetParam().error);
}

using E = AddressError;

// Each text fails at the first check it breaks, and that fixes its error. P1 lacks a letter after
// P, so its area is unknown, and DB1.DB0 lacks the size letter after DB. I-1 has a sign where
// digits must start. M W10 is a missing offset because the inner space is not skipped, while in
// MW10 :WORD the address has already ended. INT:INT is no known type, and REAL needs a double
// word. Even without a config, the last two overflow the offset or the 16-bit block number and
// report DoesNotExist.
INSTANTIATE_TEST_SUITE_P(
    Malformed, InvalidAddress,
    testing::Values(InvalidCase{"", E::Empty}, InvalidCase{"   ", E::Empty},
                    InvalidCase{"X0.0", E::UnknownArea}, InvalidCase{"Z1", E::UnknownArea},
                    InvalidCase{"P1", E::UnknownArea}, InvalidCase{"D1", E::UnknownArea},
                    InvalidCase{"0.0", E::UnknownArea}, InvalidCase{"DB0.DBB0", E::BadDataBlock},
                    InvalidCase{"DB.DBB0", E::BadDataBlock}, InvalidCase{"DB1DBB0", E::BadDataBlock},
                    InvalidCase{"DB1.B0", E::BadDataBlock}, InvalidCase{"DB1.DB0", E::BadDataBlock},
                    InvalidCase{"M", E::MissingOffset}, InvalidCase{"MW", E::MissingOffset},
                    InvalidCase{"I.0", E::MissingOffset}, InvalidCase{"I-1", E::MissingOffset},
                    InvalidCase{"DB1.DBW", E::MissingOffset}, InvalidCase{"IX0", E::MissingBit},
                    InvalidCase{"I0.", E::MissingBit}, InvalidCase{"DB1.DBX4", E::MissingBit},
                    InvalidCase{"IB0.0", E::BitNotAllowed}, InvalidCase{"MW2.1", E::BitNotAllowed},
                    InvalidCase{"I0.8", E::BitOutOfRange}, InvalidCase{"DB1.DBX0.10", E::BitOutOfRange},
                    InvalidCase{"MW10:", E::UnknownType}, InvalidCase{"MW10:FLOAT", E::UnknownType},
                    InvalidCase{"MW10:INT:INT", E::UnknownType}, InvalidCase{"MW10:REAL", E::TypeMismatch},
                    InvalidCase{"MB1:BOOL", E::TypeMismatch}, InvalidCase{"I0.0:BYTE", E::TypeMismatch},
                    InvalidCase{"MD4:INT", E::TypeMismatch}, InvalidCase{"MB1:WORD", E::TypeMismatch},
                    InvalidCase{"I1x", E::TrailingText}, InvalidCase{"M W10", E::MissingOffset},
                    InvalidCase{"MW10 :WORD", E::TrailingText}, InvalidCase{"I0.0.0", E::TrailingText},
                    InvalidCase{"MW99999999999", E::DoesNotExist},
                    InvalidCase{"DB70000.DBB0", E::DoesNotExist}));

// One address and whether the default image holds it.
struct ExistenceCase {
    const char* text;
    bool exists;
};

void PrintTo(const ExistenceCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Existence : public testing::TestWithParam<ExistenceCase> {};

// Default sizes: 1024 bytes per area, DB1..DB16 of 1024 bytes each.
TEST_P(Existence, IsCheckedAgainstTheConfiguredImage)
{
    // A default-constructed config supplies the sizes described above.
    const EngineConfig config;
    const ParseResult r = AddressParser::parse(GetParam().text, config);
    if (GetParam().exists)
        EXPECT_TRUE(r.ok()) << static_cast<int>(r.error);
    else
        EXPECT_EQ(r.error, AddressError::DoesNotExist);
}

// The whole width must fit, not only the first byte. With 1024 bytes, QW1022 covers bytes 1022 and
// 1023 and exists, while QW1023 would need byte 1024. Likewise MD1020 ends on byte 1023 and MD1021
// does not. DB17 fails because only sixteen blocks are configured.
INSTANTIATE_TEST_SUITE_P(DefaultSizes, Existence,
                         testing::Values(ExistenceCase{"IB1023", true}, ExistenceCase{"IB1024", false},
                                         ExistenceCase{"I1023.7", true}, ExistenceCase{"I1024.0", false},
                                         ExistenceCase{"QW1022", true}, ExistenceCase{"QW1023", false},
                                         ExistenceCase{"MD1020", true}, ExistenceCase{"MD1021", false},
                                         ExistenceCase{"PQB1023", true}, ExistenceCase{"PIB1024", false},
                                         ExistenceCase{"DB16.DBB1023", true},
                                         ExistenceCase{"DB16.DBB1024", false},
                                         ExistenceCase{"DB17.DBB0", false}));

TEST(AddressParser, MalformedStaysMalformedWithAConfig)
{
    // Existence is only checked for well-formed names.
    EXPECT_EQ(AddressParser::parse("DB0.DBB0", EngineConfig{}).error, AddressError::BadDataBlock);
    // I9999.8 is both outside the image and has a bad bit, and the bit error is what is reported.
    EXPECT_EQ(AddressParser::parse("I9999.8", EngineConfig{}).error, AddressError::BitOutOfRange);
}

// dataBlocks lists one size per block starting at DB1, so {4} gives a single four-byte DB1. DBD0
// covers bytes 0 to 3 and fits, DBD1 would need byte 4, and DB2 is absent. An area of zero bytes
// rejects even offset 0.
TEST(AddressParser, ZeroSizedAreaHasNoAddresses)
{
    EngineConfig config;
    config.peripheralInputBytes = 0;
    config.dataBlocks = {4};
    EXPECT_EQ(AddressParser::parse("PIB0", config).error, AddressError::DoesNotExist);
    EXPECT_TRUE(AddressParser::parse("DB1.DBD0", config).ok());
    EXPECT_EQ(AddressParser::parse("DB1.DBD1", config).error, AddressError::DoesNotExist);
    EXPECT_EQ(AddressParser::parse("DB2.DBB0", config).error, AddressError::DoesNotExist);
}

} // namespace
} // namespace softplc::core
