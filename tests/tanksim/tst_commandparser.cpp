/*
 * Checks the tanksim command parser by feeding it byte chunks and comparing what comes out. Each
 * table case sends its chunks through feed(), ends with flush(), adds up the commands and ignored
 * counts from every call, and then checks the commands, the ignored total and the text left
 * pending. The second test checks timing. A command split over several feeds is only produced by
 * flush(), while a command that arrives whole in one feed is produced at once.
 */
#include "tanksim/CommandParser.h"

#include <gtest/gtest.h>

#include <limits>

using tanksim::CommandParser;

namespace {

// One command the parser should produce, with text being the exact span matched for it rather than
// the whole chunk.
struct Expected {
    bool inlet;
    bool outlet;
    qint32 level;
    const char* text;
};

// Each chunk is one feed() call. The ignored field is the sum of ignored runs over all results,
// and pending is what the parser still holds after the final flush().
struct Case {
    const char* name;
    std::vector<const char*> chunks;
    std::vector<Expected> commands;
    int ignored;
    const char* pending;
};

// Makes gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandParserTest : public testing::TestWithParam<Case> {};

TEST_P(CommandParserTest, SplitsTheStream)
{
    const Case& c = GetParam();
    CommandParser parser;
    std::vector<tanksim::TankCommand> commands;
    int ignored = 0;
    // Collects results from every feed() and the flush(), so these cases check what is produced
    // but not which call produced it.
    const auto take = [&](const CommandParser::Result& result) {
        commands.insert(commands.end(), result.commands.begin(), result.commands.end());
        ignored += result.ignored;
    };
    for (const char* chunk : c.chunks)
        take(parser.feed(QByteArrayView(chunk)));
    take(parser.flush()); // the client has gone quiet
    // Stops here on a count mismatch so the loop below never reads past the shorter vector.
    ASSERT_EQ(commands.size(), c.commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[i].inlet, c.commands[i].inlet);
        EXPECT_EQ(commands[i].outlet, c.commands[i].outlet);
        EXPECT_EQ(commands[i].level, c.commands[i].level);
        EXPECT_EQ(commands[i].text.toStdString(), c.commands[i].text);
    }
    EXPECT_EQ(ignored, c.ignored);
    // Compared after flush(), so only a head with no level digit yet, such as "11S", should
    // remain.
    EXPECT_EQ(parser.pending().toStdString(), c.pending);
}

// The lambda names each instance after Case::name, so names must be unique and usable as gtest
// identifiers. In joined_level_ending_in_valve_digits, "10S10100S7" is expected to split into
// level 101 and then "00S7", so the level stops where a valid valve pair and S begin.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandParserTest,
    testing::Values(
        Case{"start_value", {"00S999"}, {{false, false, 999, "00S999"}}, 0, ""},
        Case{"each_valve_pair",
             {"10S999", "01S999", "11S5"},
             {{true, false, 999, "10S999"}, {false, true, 999, "01S999"}, {true, true, 5, "11S5"}},
             0,
             ""},
        Case{"negative_level", {"10S-5"}, {{true, false, -5, "10S-5"}}, 0, ""},
        Case{"joined_without_separator",
             {"10S99901S999"},
             {{true, false, 999, "10S999"}, {false, true, 999, "01S999"}},
             0,
             ""},
        Case{"joined_short_level",
             {"10S5010S999"},
             {{true, false, 50, "10S50"}, {true, false, 999, "10S999"}},
             0,
             ""},
        Case{"joined_level_ending_in_valve_digits",
             {"10S10100S7"},
             {{true, false, 101, "10S101"}, {false, false, 7, "00S7"}},
             0,
             ""},
        Case{"line_feeds_and_crlf",
             {"10S1\n01S2\r\n\n"},
             {{true, false, 1, "10S1"}, {false, true, 2, "01S2"}},
             0,
             ""},
        Case{"split_before_level", {"10S", "999"}, {{true, false, 999, "10S999"}}, 0, ""},
        Case{"split_in_valves", {"1", "0", "S42"}, {{true, false, 42, "10S42"}}, 0, ""},
        Case{"split_after_minus", {"00S-", "3"}, {{false, false, -3, "00S-3"}}, 0, ""},
        Case{"byte_by_byte", {"0", "0", "S", "4", "2"}, {{false, false, 42, "00S42"}}, 0, ""},
        Case{"piecemeal_then_the_next_whole",
             {"0", "0", "S", "4", "201S7"},
             {{false, false, 42, "00S42"}, {false, true, 7, "01S7"}},
             0,
             ""},
        Case{"piecemeal_ended_by_line_feed", {"10S", "12", "3\n"}, {{true, false, 123, "10S123"}}, 0, ""},
        Case{"incomplete_head_waits", {"11S"}, {}, 0, "11S"},
        Case{"garbage_before_command", {"hello10S1"}, {{true, false, 1, "10S1"}}, 1, ""},
        Case{"garbage_runs_counted_once_each", {"xx\nyy\n10S1 zz"}, {{true, false, 1, "10S1"}}, 3, ""},
        Case{"status_text_is_not_a_command", {"5S0S1S57"}, {}, 1, ""},
        Case{"bad_valve_digit", {"21S5"}, {}, 1, ""}, Case{"lowercase_separator", {"10s5"}, {}, 1, ""},
        Case{"empty_level_then_command", {"10S01S999"}, {{false, true, 999, "01S999"}}, 1, ""},
        Case{"minus_without_digits", {"10S-x"}, {}, 1, ""},
        Case{"level_beyond_32_bits", {"10S99999999999"}, {}, 1, ""},
        Case{"smallest_32_bit_level",
             {"10S-2147483648"},
             {{true, false, std::numeric_limits<qint32>::min(), "10S-2147483648"}},
             0,
             ""},
        Case{"level_followed_by_text", {"10S12abc"}, {{true, false, 12, "10S12"}}, 1, ""},
        Case{"nothing", {""}, {}, 0, ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Feeds one byte at a time to show that nothing is produced until flush(), even once the text
// would be complete.
TEST(CommandParser, CommandArrivingPiecemealWaitsForTheQuietTime)
{
    CommandParser parser;
    for (const char* byte : {"0", "0", "S", "4"}) {
        const auto result = parser.feed(QByteArrayView(byte));
        EXPECT_TRUE(result.commands.empty()) << "taken at " << byte;
        EXPECT_EQ(result.ignored, 0);
    }
    EXPECT_EQ(parser.pending(), "00S4");
    // The final digit completes "00S42", but no command is produced because the command began in
    // earlier feeds.
    EXPECT_TRUE(parser.feed(QByteArrayView("2")).commands.empty());

    const auto taken = parser.flush();
    ASSERT_EQ(taken.commands.size(), 1u);
    EXPECT_EQ(taken.commands[0].level, 42);
    EXPECT_EQ(parser.pending(), "");

    // A command that arrives whole is taken at once, as before.
    const auto whole = parser.feed(QByteArrayView("10S999"));
    ASSERT_EQ(whole.commands.size(), 1u);
    EXPECT_EQ(whole.commands[0].level, 999);
    EXPECT_EQ(parser.pending(), "");
    // The start of a command without any level digit outlasts the quiet time.
    EXPECT_TRUE(parser.feed(QByteArrayView("01S")).commands.empty());
    EXPECT_TRUE(parser.flush().commands.empty());
    // flush() produces nothing and keeps "01S" pending, so a later feed can still finish it.
    EXPECT_EQ(parser.pending(), "01S");
}

} // namespace
