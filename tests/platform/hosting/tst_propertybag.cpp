// Named values: how a property bag matches names, and what a property
// exchange makes of values it cannot read.

#include "platform/hosting/PropExchange.h"
#include "platform/hosting/PropertyBag.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using platform::com::Variant;
using platform::hosting::PropertyBag;
using platform::hosting::PropExchange;

namespace {

// written is applied in order and then read is looked up. An empty expected means the read must
// fail with E_INVALIDARG, and entries is the bag's size after all writes.
struct NameCase {
    const char* label;
    std::vector<std::pair<std::string, Variant>> written;
    const char* read;
    std::optional<Variant> expected; // none: not found
    std::size_t entries;
};

// gtest uses this to name a failing parameter by its label instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class BagNames : public testing::TestWithParam<NameCase> {};

// Per the table, a name that matches exactly wins. Failing that, a case-blind match takes the
// first entry written. Writing the same exact name again replaces the value, while names differing
// only in case stay separate entries.
TEST_P(BagNames, ExactNameWinsAndCaseIsTheFallback)
{
    const NameCase& c = GetParam();
    auto bag = platform::com::makeObject<PropertyBag>();
    for (const auto& [name, value] : c.written)
        ASSERT_EQ(bag->Write(name, value), S_OK);
    EXPECT_EQ(bag->entries().size(), c.entries);
    Variant got;
    const HRESULT h = bag->Read(c.read, got);
    if (!c.expected) {
        EXPECT_EQ(h, E_INVALIDARG);
        return;
    }
    ASSERT_EQ(h, S_OK);
    EXPECT_EQ(got, *c.expected);
}

// "Text1" and "text1" give two entries, and "TEXT1", matching neither exactly, reads "a" from the
// first written.
const NameCase nameCases[] = {
    {"first of two cases", {{"Text1", Variant("a")}, {"text1", Variant("b")}}, "Text1", Variant("a"), 2},
    {"second of two cases", {{"Text1", Variant("a")}, {"text1", Variant("b")}}, "text1", Variant("b"), 2},
    {"neither case: the first", {{"Text1", Variant("a")}, {"text1", Variant("b")}}, "TEXT1", Variant("a"), 2},
    {"written by hand in another case", {{"caption", Variant("c")}}, "Caption", Variant("c"), 1},
    {"same name replaces", {{"Name", Variant("old")}, {"Name", Variant("new")}}, "Name", Variant("new"), 1},
    {"missing", {{"Name", Variant("x")}}, "Other", std::nullopt, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, BagNames, testing::ValuesIn(nameCases));

// Three persisted fields, as a control describes them.
struct Fields {
    // Start values 7, "old" and 0.5 let each check tell whether a load replaced the field or left
    // it alone.
    std::int32_t rate = 7;
    std::string name = "old";
    float ratio = 0.5f;

    // The third argument is the value taken when the name is missing from the bag: Rate becomes
    // 100 and Ratio 0.0. Name has no default and so keeps its current value.
    void exchange(PropExchange& px)
    {
        px.exchange("Rate", rate, 100);
        px.exchange("Name", name);
        px.exchange("Ratio", ratio, 0.0f);
    }
};

// rate is the field's expected value after loading, and unreadable says whether "Rate" must appear
// in the exchange's unreadable list.
struct ValueCase {
    const char* label;
    Variant stored; // under "Rate"
    std::int32_t rate;
    bool unreadable;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

class BagValues : public testing::TestWithParam<ValueCase> {};

// A Rate that cannot be converted keeps its start value 7 and is listed as unreadable. Yet the
// exchange does not fail, and Name and Ratio still load.
TEST_P(BagValues, ValueThatCannotBeReadKeepsItsFieldAndTheRestLoads)
{
    const ValueCase& c = GetParam();
    auto bag = platform::com::makeObject<PropertyBag>();
    ASSERT_EQ(bag->Write("Rate", c.stored), S_OK);
    ASSERT_EQ(bag->Write("Name", Variant("new")), S_OK);
    ASSERT_EQ(bag->Write("Ratio", Variant(0.25f)), S_OK);

    Fields fields;
    PropExchange px(PropExchange::Mode::Load, bag.get());
    fields.exchange(px);
    EXPECT_FALSE(px.failed()) << std::hex << px.status();
    EXPECT_EQ(fields.rate, c.rate);
    EXPECT_EQ(fields.name, "new");
    EXPECT_EQ(fields.ratio, 0.25f);
    EXPECT_EQ(px.unreadable(), c.unreadable ? std::vector<std::string>{"Rate"} : std::vector<std::string>{});
}

// Text holding digits converts to 250. Letters, text beyond the 32-bit range and empty text each
// leave Rate at 7.
const ValueCase valueCases[] = {
    {"number", Variant(std::int32_t{250}), 250, false},
    {"number as text", Variant("250"), 250, false},
    {"letters", Variant("abc"), 7, true},
    {"too big", Variant("99999999999"), 7, true},
    {"empty text", Variant(""), 7, true},
};

INSTANTIATE_TEST_SUITE_P(Table, BagValues, testing::ValuesIn(valueCases));

// In an empty bag every name is missing: Rate and Ratio take their defaults 100 and 0.0, Name
// stays "old", and nothing counts as unreadable.
TEST(BagValues, MissingNameTakesItsDefaultOrStays)
{
    auto bag = platform::com::makeObject<PropertyBag>();
    Fields fields;
    PropExchange px(PropExchange::Mode::Load, bag.get());
    fields.exchange(px);
    EXPECT_FALSE(px.failed());
    EXPECT_EQ(fields.rate, 100);
    EXPECT_EQ(fields.name, "old");
    EXPECT_EQ(fields.ratio, 0.0f);
    EXPECT_TRUE(px.unreadable().empty());
}

} // namespace
