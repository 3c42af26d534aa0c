/*
 * Checks how Comando builds the text sent to the process server: a valve pair, an S and a level.
 * The pair follows the two low bits of QB0, the first digit being bit 1 and the second bit 0, so 2
 * gives 10 and 1 gives 01; values outside 0 to 3 give no pair. A new level keeps only the text
 * before the first S, and a new valve digit rewrites that one digit and leaves the rest.
 */
#include "client/Comando.h"

#include <gtest/gtest.h>

#include <limits>

using namespace client;

namespace {

struct BuildCase {
    const char* pair;
    qint32 level;
    const char* expected;
};

class BuildTest : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildTest, JoinsPairSeparatorAndLevel)
{
    const BuildCase& c = GetParam();
    EXPECT_EQ(Comando::build(QString::fromLatin1(c.pair), c.level).toStdString(), c.expected);
}

// The last case shows the level written in full with its sign, even at the smallest qint32.
INSTANTIATE_TEST_SUITE_P(Comando, BuildTest,
                         testing::Values(BuildCase{"00", 999, "00S999"}, BuildCase{"10", 999, "10S999"},
                                         BuildCase{"01", 999, "01S999"}, BuildCase{"11", 0, "11S0"},
                                         BuildCase{"10", 50, "10S50"}, BuildCase{"00", -7, "00S-7"},
                                         BuildCase{"01", std::numeric_limits<qint32>::min(),
                                                   "01S-2147483648"}));

TEST(Comando, ValvePairFollowsTheBitsOfQb0)
{
    const struct {
        qint32 qb0;
        std::optional<const char*> pair;
    } table[] = {
        {0, "00"},         {1, "01"},         {2, "10"},          {3, "11"},
        {4, std::nullopt}, {7, std::nullopt}, {-1, std::nullopt}, {255, std::nullopt},
    };
    for (const auto& row : table) {
        const auto pair = Comando::valvePairForQb0(row.qb0);
        ASSERT_EQ(pair.has_value(), row.pair.has_value()) << row.qb0;
        if (pair) {
            EXPECT_EQ(pair->toStdString(), *row.pair) << row.qb0;
        }
    }
}

TEST(Comando, WithLevelKeepsTheValvePair)
{
    const struct {
        const char* comando;
        qint32 level;
        const char* expected;
    } table[] = {
        {"10S999", 50, "10S50"},
        {"01S50", 999, "01S999"},
        {"11S0", -1, "11S-1"},
        // Only the text before the first "S" is kept.
        {"10SSS", 7, "10S7"},
        {"10", 7, "10S7"},
    };
    for (const auto& row : table)
        EXPECT_EQ(Comando::withLevel(QString::fromLatin1(row.comando), row.level).toStdString(), row.expected)
            << row.comando;
}

// Ingresso rewrites the first digit and Uscita the second; a one-character text gets the second
// digit appended, so 1 with Uscita and 1 gives 11.
TEST(Comando, WithDigitReplacesOneValve)
{
    using V = Comando::Valvola;
    const struct {
        const char* comando;
        V valvola;
        char digit;
        const char* expected;
    } table[] = {
        {"00S999", V::Ingresso, '1', "10S999"}, {"00S999", V::Uscita, '1', "01S999"},
        {"11S999", V::Uscita, '0', "10S999"},   {"11S999", V::Ingresso, '0', "01S999"},
        {"10S50", V::Ingresso, '1', "10S50"},   {"1", V::Uscita, '1', "11"},
    };
    for (const auto& row : table)
        EXPECT_EQ(
            Comando::withDigit(QString::fromLatin1(row.comando), row.valvola, QChar::fromLatin1(row.digit))
                .toStdString(),
            row.expected)
            << row.comando;
}

} // namespace
