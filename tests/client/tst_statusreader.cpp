/*
 * Tests StatusReader, which turns texts from the link into StatoProcesso values. parse reads
 * fields two to four of an S-separated text as the full switch, the empty switch and the level. It
 * ignores the first field and any fields after the fourth, allows blanks and signs, and rejects a
 * text that is short, empty, non-numeric or beyond 32 bits. feed emits statusRead for each
 * complete text and counts dropped ones in rejected(). Before any line feed, a lone text counts at
 * once; once a line feed has been seen, the text after the last one is held until a later arrival
 * completes it or the quiet time runs out. reset returns the reader to that unframed start.
 */
#include "client/StatusReader.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include <optional>

using namespace client;

namespace {

struct ParseCase {
    const char* name;
    const char* text;
    std::optional<StatoProcesso> expected;
};

// Lets googletest print only the case name, not the raw fields, when a case fails.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsFieldsTwoToFour)
{
    const ParseCase& c = GetParam();
    const auto got = StatusReader::parse(QString::fromUtf8(c.text));
    // Acceptance must match the expected value; fields are compared only when a state was
    // produced.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
        EXPECT_EQ(got->finecorsa_pieno, c.expected->finecorsa_pieno);
        EXPECT_EQ(got->finecorsa_vuoto, c.expected->finecorsa_vuoto);
        EXPECT_EQ(got->livello, c.expected->livello);
    }
}

// The lambda turns each row's name into the test's name, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(
    StatusText, ParseTest,
    testing::Values(ParseCase{"any_first_field", "xS1S0S57", StatoProcesso{1, 0, 57}},
                    ParseCase{"empty_first_field", "S1S0S57", StatoProcesso{1, 0, 57}},
                    ParseCase{"numbered", "12S0S1S0", StatoProcesso{0, 1, 0}},
                    ParseCase{"fields_after_the_fourth_unused", "1S1S1S9SjunkS", StatoProcesso{1, 1, 9}},
                    ParseCase{"negative_values", "1S-1S0S-57", StatoProcesso{-1, 0, -57}},
                    ParseCase{"blanks_around_numbers", "1S 1 S0S57 ", StatoProcesso{1, 0, 57}},
                    ParseCase{"largest_32_bit", "1S0S0S2147483647", StatoProcesso{0, 0, 2147483647}},
                    ParseCase{"three_fields", "1S1S0", std::nullopt},
                    ParseCase{"no_separator", "hello", std::nullopt}, ParseCase{"empty", "", std::nullopt},
                    ParseCase{"empty_used_field", "1SS0S57", std::nullopt},
                    ParseCase{"letters", "1SaS0S57", std::nullopt},
                    ParseCase{"decimal_point", "1S1S0S5.7", std::nullopt},
                    ParseCase{"beyond_32_bits", "1S1S0S2147483648", std::nullopt},
                    ParseCase{"lowercase_separator", "1s1s0s57", std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

struct FeedCase {
    const char* name;
    std::vector<const char*> arrivals;
    std::vector<StatoProcesso> expected;
    int rejected;
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// The text is MaxPending + 1 digits long with no line feed, one more than the reader may hold. The
// row feeds a line feed before it, so it is held as a tail, dropped and counted once, and the next
// line is still read.
const std::string& runaway()
{
    static const std::string text(StatusReader::MaxPending + 1, '7');
    return text;
}

class FeedTest : public testing::TestWithParam<FeedCase> {};

TEST_P(FeedTest, FramesArrivals)
{
    const FeedCase& c = GetParam();
    StatusReader reader;
    std::vector<StatoProcesso> got;
    QObject::connect(&reader, &StatusReader::statusRead, [&](const StatoProcesso& s) { got.push_back(s); });
    // Arrivals come faster than the quiet time here.
    for (const char* arrival : c.arrivals)
        reader.feed(QString::fromUtf8(arrival));
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == c.expected[i]) << "state " << i;
    EXPECT_EQ(reader.rejected(), c.rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, FeedTest,
    testing::Values(FeedCase{"one_text_without_line_feed", {"xS1S0S57"}, {{1, 0, 57}}, 0},
                    FeedCase{"each_arrival_one_text", {"1S1S0S5", "2S0S1S6"}, {{1, 0, 5}, {0, 1, 6}}, 0},
                    FeedCase{"one_line", {"1S1S0S57\n"}, {{1, 0, 57}}, 0},
                    FeedCase{"joined_lines", {"1S1S0S10\n2S0S1S20\n"}, {{1, 0, 10}, {0, 1, 20}}, 0},
                    FeedCase{"split_line", {"1S1S", "0S57\n"}, {{1, 0, 57}}, 0},
                    FeedCase{
                        "split_after_framing", {"1S0S0S1\n2S1", "S0S5", "7\n"}, {{0, 0, 1}, {1, 0, 57}}, 0},
                    FeedCase{"framed_tail_waits", {"1S0S0S1\n2S1S0S57"}, {{0, 0, 1}}, 0},
                    FeedCase{"crlf_and_blank_lines", {"1S0S1S5\r\n\r\n\n"}, {{0, 1, 5}}, 0},
                    FeedCase{"malformed_lines_dropped",
                             {"1S1S0S57\n2S0S1\n3SaSbSc\n4S1S1S99999999999\n5S0S0S8\n"},
                             {{1, 0, 57}, {0, 0, 8}},
                             3},
                    FeedCase{"short_text_alone", {"1S1S0"}, {}, 0},
                    FeedCase{"held_start_not_joined_to_unframed_text", {"1S1S0", "2S0S1S6"}, {{0, 1, 6}}, 1},
                    FeedCase{"garbage_without_line_feed", {"1SaS0"}, {}, 1},
                    FeedCase{"empty_arrival", {""}, {}, 0},
                    FeedCase{"runaway_line_dropped", {"\n", runaway().c_str(), "1S0S0S3\n"}, {{0, 0, 3}}, 1}),
    [](const testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

TEST(StatusReader, ResetForgetsFramingAndHeldText)
{
    StatusReader reader;
    QSignalSpy read(&reader, &StatusReader::statusRead);
    // One state comes from the first line, and "2S1" is held after the line feed.
    reader.feed(QStringLiteral("1S0S0S1\n2S1"));
    EXPECT_EQ(read.count(), 1);
    reader.reset();
    // A new connection starts unframed: a lone text counts at once.
    reader.feed(QStringLiteral("xS1S0S57"));
    ASSERT_EQ(read.count(), 2);
    EXPECT_EQ(read.at(1).at(0).value<StatoProcesso>().livello, 57);
    // Nothing of the old connection comes later.
    EXPECT_FALSE(read.wait(150));
    EXPECT_EQ(reader.rejected(), 0);
}

// Arrivals with a pause after each: a text held without its line feed is
// taken on its own when the link stays quiet, and never glued to the next.
struct QuietCase {
    const char* name;
    std::vector<const char*> arrivals;
    std::vector<int> levels;
    int rejected;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietTest : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietTest, HeldTextIsTakenAloneAfterTheQuietTime)
{
    const QuietCase& c = GetParam();
    StatusReader reader;
    // A 20 ms quiet time against a 100 ms pause settles each held text before the next arrival. In
    // unfinished_text_dropped, "2S0S" is rejected once the quiet time ends instead of being joined
    // to "3S0S0S3\n".
    reader.setQuietTime(std::chrono::milliseconds(20));
    std::vector<int> levels;
    QObject::connect(&reader, &StatusReader::statusRead,
                     [&](const StatoProcesso& s) { levels.push_back(s.livello); });
    for (const char* arrival : c.arrivals) {
        reader.feed(QString::fromUtf8(arrival));
        QTest::qWait(100);
    }
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(reader.rejected(), c.rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, QuietTest,
    testing::Values(
        // The automatic cycle would have written 994 to I1.
        QuietCase{"lone_text_between_lines", {"1S0S0S1\n", "3S1S1S99", "4S0S0S5\n"}, {1, 99, 5}, 0},
        QuietCase{
            "every_text_without_line_feed_after_framing", {"1S0S0S1\n", "2S0S0S2", "3S0S0S3"}, {1, 2, 3}, 0},
        QuietCase{"unfinished_text_dropped", {"1S0S0S1\n", "2S0S", "3S0S0S3\n"}, {1, 3}, 1},
        QuietCase{"unframed_start_dropped", {"1S1S", "2S0S0S2"}, {2}, 1}),
    [](const testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

TEST(StatusReader, ArrivalWithinTheQuietTimeStillCompletesTheText)
{
    StatusReader reader;
    // A 10 s quiet time keeps "3S1S1S9" held past the 50 ms wait, so the next "9\n" completes it
    // to level 99.
    reader.setQuietTime(std::chrono::seconds(10));
    QSignalSpy read(&reader, &StatusReader::statusRead);
    reader.feed(QStringLiteral("1S0S0S1\n"));
    reader.feed(QStringLiteral("3S1S1S9"));
    QTest::qWait(50);
    EXPECT_EQ(read.count(), 1);
    reader.feed(QStringLiteral("9\n"));
    ASSERT_EQ(read.count(), 2);
    EXPECT_EQ(read.at(1).at(0).value<StatoProcesso>().livello, 99);

    // The default is short: a held text does not wait long.
    EXPECT_LE(StatusReader::DefaultQuietTime, std::chrono::milliseconds(100));
    StatusReader quick;
    QSignalSpy taken(&quick, &StatusReader::statusRead);
    // With the default quiet time, the held tail "2S1S0S7" is taken alone within the 2 s wait and
    // gives level 7.
    quick.feed(QStringLiteral("1S0S0S1\n2S1S0S7"));
    EXPECT_EQ(taken.count(), 1);
    ASSERT_TRUE(taken.wait(2000));
    EXPECT_EQ(taken.at(1).at(0).value<StatoProcesso>().livello, 7);
}

} // namespace
