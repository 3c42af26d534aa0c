/*
 * Checks how a connection table and a control table persist through two kinds of store: a
 * sequential byte stream and a property bag of named values. Small helpers build tables and read
 * back their names. `Persisted` pairs the two tables and always exchanges the data control's own
 * table first and the control table second, so save and load walk the same order. `roundTrip`
 * saves one `Persisted` and loads the result into another. The parameterised suite runs each round
 * trip against both stores. The `PersistedForm` and `CtrlTable` tests fix the exact bag names, the
 * stream bytes and the load rules for malformed, missing, duplicate or truncated data.
 */
#include "varctl/binding/ConnectionTable.h"
#include "varctl/binding/CtrlTable.h"

#include "platform/com/ComObject.h"
#include "platform/hosting/Control.h"
#include "platform/hosting/PropExchange.h"
#include "platform/hosting/PropertyBag.h"
#include "platform/hosting/StreamReader.h"
#include "platform/hosting/StreamWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace varctl::binding;
using platform::com::Variant;
using platform::hosting::PropertyBag;
using platform::hosting::PropExchange;
using platform::hosting::StreamReader;
using platform::hosting::StreamWriter;

// Formats a connection as its four fields in braces, so a failing comparison shows readable
// values.
void PrintTo(const CConnection& c, std::ostream* os)
{
    *os << "{" << c.Property << ", " << c.Variable << ", " << c.UpdateRate << ", " << c.DeadBand << "}";
}

namespace {

// Adds the entries in the given order. A failed `Add` is recorded with `EXPECT`, not `ASSERT`, so
// the test goes on and later comparisons show what was lost.
CConnectionTable tableOf(std::vector<CConnection> entries)
{
    CConnectionTable t;
    for (const CConnection& e : entries)
        EXPECT_EQ(t.Add(e), S_OK);
    return t;
}

// Property names in the table's iteration order, so tests can check both which entries loaded and
// their order.
std::vector<std::string> propertiesOf(const CConnectionTable& t)
{
    std::vector<std::string> names;
    for (const CConnection& e : t)
        names.push_back(e.Property);
    return names;
}

// Names in the order the bag holds its entries; the format tests rely on this to check the order
// of writes.
std::vector<std::string> bagNames(const PropertyBag& bag)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : bag.entries())
        names.push_back(name);
    return names;
}

// The two tables a data control persists, in its order: its own table, then
// the control table.
struct Persisted {
    CConnectionTable own;
    CCtrlTable controls;

    // A stream carries no names, so loading must read in exactly the order saving wrote: own table
    // under the "ConnectionTable" prefix, then the control table.
    void exchange(PropExchange& px)
    {
        own.Exchange(px, "ConnectionTable");
        controls.Exchange(px);
    }
};

// `Stream` stores values by position only; `Bag` stores each value under a dotted name.
enum class StoreKind {
    Stream,
    Bag
};

// Gives each parameterised test a readable suffix, "stream" or "bag".
void PrintTo(StoreKind k, std::ostream* os) { *os << (k == StoreKind::Stream ? "stream" : "bag"); }

// Saves `from` and loads the result into `to` through one store kind.
HRESULT roundTrip(StoreKind kind, Persisted& from, Persisted& to)
{
    // Save status is checked before loading, so a failed save is reported as such rather than as a
    // load error.
    if (kind == StoreKind::Stream) {
        StreamWriter writer;
        PropExchange save(writer);
        from.exchange(save);
        if (save.failed())
            return save.status();
        const std::vector<std::uint8_t> bytes = writer.take();
        StreamReader reader(bytes);
        PropExchange load(reader);
        to.exchange(load);
        // Bytes left over mean the load read less than the save wrote, so the round trip fails
        // even when the load itself reported success.
        if (!reader.atEnd())
            return E_FAIL;
        return load.status();
    }
    // One bag serves both save and load. No end check is needed because bag values are looked up
    // by name, not consumed in sequence.
    auto bag = platform::com::makeObject<PropertyBag>();
    PropExchange save(PropExchange::Mode::Save, bag.get());
    from.exchange(save);
    if (save.failed())
        return save.status();
    PropExchange load(PropExchange::Mode::Load, bag.get());
    to.exchange(load);
    return load.status();
}

// Equal counts plus every name of `a` found in `b` with an equal list makes the two tables equal.
// An `ASSERT` inside the lambda leaves only the lambda, so one missing name ends that visit only.
void expectSame(const CCtrlTable& a, const CCtrlTable& b)
{
    ASSERT_EQ(a.GetCount(), b.GetCount());
    a.ForEach([&](const std::string& name, const CConnectionTable& list) {
        const CConnectionTable* other = b.Lookup(name);
        ASSERT_NE(other, nullptr) << name;
        EXPECT_EQ(*other, list) << name;
    });
}

// The class id handed to the hosting base so the test control can be created and persisted like
// any hosted control.
constexpr platform::com::Guid CLSID_TableHolder =
    platform::com::makeGuid("{3F1D7E20-8A5C-4B11-9E63-2C7D0B4A6E15}");

// A hosted control that persists both tables as the data control does.
class TableHolder final : public platform::hosting::Control {
public:
    TableHolder()
        : Control(CLSID_TableHolder)
    {}
    Persisted tables;

protected:
    // Called by the base class during `Save` and `Load`, so the hosted path writes the same layout
    // that `roundTrip` produces directly.
    void doPropExchange(PropExchange& px) override { tables.exchange(px); }
};

// Each `TEST_P` below runs once per store kind, as instantiated after the tests.
class PersistedRoundTrip : public testing::TestWithParam<StoreKind> {};

TEST_P(PersistedRoundTrip, bothTablesSurviveSaveAndLoad)
{
    Persisted saved;
    // A negative update rate, a zero dead band and names with parentheses and spaces all have to
    // survive unchanged.
    saved.own = tableOf({{"Level", "IB1", 250, 1.5f}, {"Pump", "Q0.1", 100, 0.0f}});
    ASSERT_EQ(
        saved.controls.SetAt("Text1", std::make_unique<CConnectionTable>(tableOf(
                                          {{"Text", "MW10", 500, 0.25f}, {"Caption", "MW12", 0, 0.0f}}))),
        S_OK);
    ASSERT_EQ(saved.controls.SetAt("Gauge(2)",
                                   std::make_unique<CConnectionTable>(tableOf({{"Value", "MD4", -1, 3.0f}}))),
              S_OK);
    // An empty list must still come back as a present control with no entries, not be dropped.
    ASSERT_EQ(saved.controls.SetAt("Empty list", std::make_unique<CConnectionTable>()), S_OK);

    Persisted loaded;
    // Loading replaces whatever was there.
    loaded.own = tableOf({{"Stale", "MB9", 1, 1.0f}});
    // With a stale control left over, the control count would be four instead of three and
    // `expectSame` would fail.
    ASSERT_EQ(loaded.controls.SetAt("Stale", std::make_unique<CConnectionTable>()), S_OK);

    ASSERT_EQ(roundTrip(GetParam(), saved, loaded), S_OK);
    EXPECT_EQ(loaded.own, saved.own);
    expectSame(loaded.controls, saved.controls);
}

// Saving empty tables must still clear what the loading side held; otherwise the stale entries
// would survive.
TEST_P(PersistedRoundTrip, emptyTablesSurviveSaveAndLoad)
{
    Persisted saved;
    Persisted loaded;
    loaded.own = tableOf({{"Stale", "MB9", 1, 1.0f}});
    ASSERT_EQ(
        loaded.controls.SetAt("Stale", std::make_unique<CConnectionTable>(tableOf({{"A", "B", 1, 1.0f}}))),
        S_OK);

    ASSERT_EQ(roundTrip(GetParam(), saved, loaded), S_OK);
    EXPECT_TRUE(loaded.own.IsEmpty());
    EXPECT_TRUE(loaded.controls.IsEmpty());
}

TEST_P(PersistedRoundTrip, hostedControlSavesAndLoadsItsTables)
{
    auto saved = platform::com::makeObject<TableHolder>();
    saved->tables.own = tableOf({{"Level", "IB1", 250, 1.5f}});
    ASSERT_EQ(saved->tables.controls.SetAt(
                  "Text1", std::make_unique<CConnectionTable>(tableOf({{"Text", "MW10", 500, 0.25f}}))),
              S_OK);
    auto loaded = platform::com::makeObject<TableHolder>();

    // The stream branch uses the control's own byte `Save`/`Load`; `Dirty::Clear` is passed the
    // same way in both branches.
    if (GetParam() == StoreKind::Stream) {
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(saved->Save(bytes, platform::hosting::Dirty::Clear), S_OK);
        ASSERT_EQ(loaded->Load(std::span<const std::uint8_t>(bytes)), S_OK);

        // A damaged stream is refused and the control keeps what it loaded.
        bytes.pop_back();
        // The checks after this branch still compare against the saved tables, so the refused load
        // must leave the earlier content in place.
        EXPECT_TRUE(FAILED(loaded->Load(std::span<const std::uint8_t>(bytes))));
    } else {
        auto bag = platform::com::makeObject<PropertyBag>();
        ASSERT_EQ(saved->Save(bag.get(), platform::hosting::Dirty::Clear), S_OK);
        ASSERT_EQ(loaded->Load(bag.get()), S_OK);
    }
    EXPECT_EQ(loaded->tables.own, saved->tables.own);
    expectSame(loaded->tables.controls, saved->tables.controls);
}

INSTANTIATE_TEST_SUITE_P(Stores, PersistedRoundTrip, testing::Values(StoreKind::Stream, StoreKind::Bag));

// A bag holds the list value first, then three values per entry named
// `<prefix>.<Property>.<Field>`, following the list order.
TEST(PersistedForm, namedValuesComeInListOrder)
{
    CConnectionTable table = tableOf({{"Text", "MW10", 500, 0.5f}, {"Caption", "MW12", 100, 0.0f}});
    auto bag = platform::com::makeObject<PropertyBag>();
    PropExchange px(PropExchange::Mode::Save, bag.get());
    table.Exchange(px, "ConnectionTable");
    ASSERT_FALSE(px.failed());

    const std::vector<std::string> expected = {
        "ConnectionTable",
        "ConnectionTable.Text.Variable",
        "ConnectionTable.Text.UpdateRate",
        "ConnectionTable.Text.DeadBand",
        "ConnectionTable.Caption.Variable",
        "ConnectionTable.Caption.UpdateRate",
        "ConnectionTable.Caption.DeadBand",
    };
    EXPECT_EQ(bagNames(*bag), expected);
    const auto& values = bag->entries();
    // The list value ends every name with a comma, including the last. `UpdateRate` is stored as a
    // 32-bit integer and `DeadBand` as a float.
    EXPECT_EQ(values[0].second, Variant("Text,Caption,"));
    EXPECT_EQ(values[1].second, Variant("MW10"));
    EXPECT_EQ(values[2].second, Variant(std::int32_t{500}));
    EXPECT_EQ(values[3].second, Variant(0.5f));
}

// The control table writes "CtrlTable" with its control names, then each control's list under
// "CtrlTable.<name>", which also serves as that list's prefix.
TEST(PersistedForm, controlTableNamesThenEachListUnderItsPrefix)
{
    CCtrlTable controls;
    ASSERT_EQ(
        controls.SetAt("Text1", std::make_unique<CConnectionTable>(tableOf({{"Text", "MW10", 500, 0.0f}}))),
        S_OK);
    auto bag = platform::com::makeObject<PropertyBag>();
    PropExchange px(PropExchange::Mode::Save, bag.get());
    controls.Exchange(px);
    ASSERT_FALSE(px.failed());

    const std::vector<std::string> expected = {
        "CtrlTable",
        "CtrlTable.Text1",
        "CtrlTable.Text1.Text.Variable",
        "CtrlTable.Text1.Text.UpdateRate",
        "CtrlTable.Text1.Text.DeadBand",
    };
    EXPECT_EQ(bagNames(*bag), expected);
    EXPECT_EQ(bag->entries()[0].second, Variant("Text1,"));
    EXPECT_EQ(bag->entries()[1].second, Variant("Text,"));
}

// Empty tables write only their two list entries, each an empty string in the bag and a zero
// length prefix in the stream.
TEST(PersistedForm, emptyTablesWriteOnlyTheirEmptyLists)
{
    Persisted empty;
    auto bag = platform::com::makeObject<PropertyBag>();
    PropExchange named(PropExchange::Mode::Save, bag.get());
    empty.exchange(named);
    EXPECT_EQ(bagNames(*bag), (std::vector<std::string>{"ConnectionTable", "CtrlTable"}));
    EXPECT_EQ(bag->entries()[1].second, Variant(""));

    StreamWriter writer;
    PropExchange sequential(writer);
    empty.exchange(sequential);
    EXPECT_EQ(writer.data(), (std::vector<std::uint8_t>{0x00, 0x00}));
}

// With no names in the stream, each entry's values follow the list in the fixed order `Variable`,
// `UpdateRate`, `DeadBand`. Integer and float are four bytes, least significant first: 0x01F4 is
// 500, and 0x3F000000 is 0.5.
TEST(PersistedForm, streamHoldsListThenValuesOfEachEntry)
{
    CConnectionTable table = tableOf({{"Text", "MW10", 500, 0.5f}});
    StreamWriter writer;
    PropExchange px(writer);
    table.Exchange(px, "ConnectionTable");

    const std::vector<std::uint8_t> expected = {
        0x05, 'T',  'e',  'x',  't', ',', // list
        0x04, 'M',  'W',  '1',  '0',      // Variable
        0xF4, 0x01, 0x00, 0x00,           // UpdateRate 500
        0x00, 0x00, 0x00, 0x3F,           // DeadBand 0.5
    };
    EXPECT_EQ(writer.data(), expected);
}

// `label` names the case, `list` is the raw list string written under "P", and `properties` is the
// expected result after loading.
struct ListCase {
    const char* label;
    const char* list;
    std::vector<std::string> properties;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class PersistedList : public testing::TestWithParam<ListCase> {};

// Values exist for both "Text" and "Caption" in every case, so only the list string decides what
// loads. The pre-filled "Old" entry must be gone afterwards, because loading replaces the table.
TEST_P(PersistedList, loadingStopsAtTheFirstEmptyName)
{
    const ListCase& c = GetParam();
    auto bag = platform::com::makeObject<PropertyBag>();
    ASSERT_EQ(bag->Write("P", Variant(c.list)), S_OK);
    for (const char* name : {"Text", "Caption"}) {
        ASSERT_EQ(bag->Write(std::string("P.") + name + ".Variable", Variant(std::string("V") + name)), S_OK);
        ASSERT_EQ(bag->Write(std::string("P.") + name + ".UpdateRate", Variant(std::int32_t{10})), S_OK);
        ASSERT_EQ(bag->Write(std::string("P.") + name + ".DeadBand", Variant(1.0f)), S_OK);
    }
    CConnectionTable table = tableOf({{"Old", "MB0", 0, 0.0f}});
    PropExchange px(PropExchange::Mode::Load, bag.get());
    table.Exchange(px, "P");
    EXPECT_FALSE(px.failed());
    EXPECT_EQ(propertiesOf(table), c.properties);
}

// A name counts only when a comma follows it, and the first empty name ends the list. So
// "Text,,Caption," yields just "Text", while ",Text," and "Text" yield nothing.
const ListCase listCases[] = {
    {"final comma", "Text,Caption,", {"Text", "Caption"}},
    {"no final comma", "Text,Caption", {"Text"}},
    {"leading comma", ",Text,", {}},
    {"empty name in the middle", "Text,,Caption,", {"Text"}},
    {"empty list", "", {}},
    {"name without comma", "Text", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, PersistedList, testing::ValuesIn(listCases));

// Caption has no `Variable` or `DeadBand` in the bag. The expectations show both carry over from
// the entry loaded before it ("MW10", 2.0), while its own `UpdateRate` of 700 is read.
TEST(PersistedForm, valueMissingFromBagKeepsThePreviousEntrysValue)
{
    auto bag = platform::com::makeObject<PropertyBag>();
    ASSERT_EQ(bag->Write("P", Variant("Text,Caption,")), S_OK);
    ASSERT_EQ(bag->Write("P.Text.Variable", Variant("MW10")), S_OK);
    ASSERT_EQ(bag->Write("P.Text.UpdateRate", Variant(std::int32_t{500})), S_OK);
    ASSERT_EQ(bag->Write("P.Text.DeadBand", Variant(2.0f)), S_OK);
    ASSERT_EQ(bag->Write("P.Caption.UpdateRate", Variant(std::int32_t{700})), S_OK);

    CConnectionTable table;
    PropExchange px(PropExchange::Mode::Load, bag.get());
    table.Exchange(px, "P");
    ASSERT_EQ(table.GetSize(), 2);
    EXPECT_EQ(table[0], CConnection("Text", "MW10", 500, 2.0f));
    EXPECT_EQ(table[1], CConnection("Caption", "MW10", 700, 2.0f));
}

// "abc" cannot be read as an update rate, so that one field keeps a default-constructed
// connection's value. The other fields, the second entry and the control table still load, and
// `Load` returns `S_OK`.
TEST(PersistedForm, unreadableValueKeepsItsFieldAndTheRestLoads)
{
    auto bag = platform::com::makeObject<PropertyBag>();
    ASSERT_EQ(bag->Write("ConnectionTable", Variant("Text,Caption,")), S_OK);
    ASSERT_EQ(bag->Write("ConnectionTable.Text.Variable", Variant("MW10")), S_OK);
    ASSERT_EQ(bag->Write("ConnectionTable.Text.UpdateRate", Variant("abc")), S_OK);
    ASSERT_EQ(bag->Write("ConnectionTable.Text.DeadBand", Variant(2.0f)), S_OK);
    ASSERT_EQ(bag->Write("ConnectionTable.Caption.Variable", Variant("MW12")), S_OK);
    ASSERT_EQ(bag->Write("ConnectionTable.Caption.UpdateRate", Variant(std::int32_t{700})), S_OK);
    ASSERT_EQ(bag->Write("ConnectionTable.Caption.DeadBand", Variant(1.0f)), S_OK);
    ASSERT_EQ(bag->Write("CtrlTable", Variant("Text1,")), S_OK);
    ASSERT_EQ(bag->Write("CtrlTable.Text1", Variant("Text,")), S_OK);
    ASSERT_EQ(bag->Write("CtrlTable.Text1.Text.Variable", Variant("MW20")), S_OK);

    const CConnection fresh;
    auto loaded = platform::com::makeObject<TableHolder>();
    ASSERT_EQ(loaded->Load(bag.get()), S_OK);
    const CConnectionTable& own = loaded->tables.own;
    ASSERT_EQ(own.GetSize(), 2);
    EXPECT_EQ(own[0], CConnection("Text", "MW10", fresh.UpdateRate, 2.0f));
    EXPECT_EQ(own[1], CConnection("Caption", "MW12", 700, 1.0f));
    ASSERT_NE(loaded->tables.controls.Lookup("Text1"), nullptr);
    EXPECT_EQ((*loaded->tables.controls.Lookup("Text1"))[0].Variable, "MW20");
}

// Control names are case sensitive, so "Text1" and "text1" must stay two controls with their own
// lists in both stores.
TEST(PersistedForm, controlsDifferingOnlyInCaseKeepTheirOwnLists)
{
    Persisted saved;
    ASSERT_EQ(saved.controls.SetAt("Text1",
                                   std::make_unique<CConnectionTable>(tableOf({{"Text", "MW10", 1, 0.0f}}))),
              S_OK);
    ASSERT_EQ(saved.controls.SetAt(
                  "text1", std::make_unique<CConnectionTable>(tableOf({{"Caption", "MW12", 2, 0.0f}}))),
              S_OK);
    for (const StoreKind kind : {StoreKind::Stream, StoreKind::Bag}) {
        SCOPED_TRACE(kind == StoreKind::Stream ? "stream" : "bag");
        Persisted loaded;
        ASSERT_EQ(roundTrip(kind, saved, loaded), S_OK);
        expectSame(loaded.controls, saved.controls);
    }
}

TEST(PersistedForm, propertyWithACommaSplitsOnLoad)
{
    Persisted saved;
    saved.own = tableOf({{"A,B", "MW10", 500, 0.5f}});
    Persisted loaded;
    ASSERT_EQ(roundTrip(StoreKind::Bag, saved, loaded), S_OK);
    // Neither half finds values under its own name.
    EXPECT_EQ(propertiesOf(loaded.own), (std::vector<std::string>{"A", "B"}));
    // The first entry has no earlier entry to carry values over from, so its `Variable` is empty.
    EXPECT_EQ(loaded.own[0].Variable, "");
}

// Unlike an empty name in a connection list, which ends that list, an empty control name must lose
// only its own list; the two named controls still load.
TEST(PersistedForm, emptyControlNameLosesOnlyItsOwnList)
{
    Persisted saved;
    for (const char* name : {"", "Text1", "Label1"})
        ASSERT_EQ(saved.controls.SetAt(
                      name, std::make_unique<CConnectionTable>(tableOf({{"Text", "MW0", 1, 0.0f}}))),
                  S_OK);
    Persisted loaded;
    ASSERT_EQ(roundTrip(StoreKind::Bag, saved, loaded), S_OK);
    EXPECT_EQ(loaded.controls.GetCount(), 2);
    EXPECT_NE(loaded.controls.Lookup("Text1"), nullptr);
    EXPECT_NE(loaded.controls.Lookup("Label1"), nullptr);
}

// The stream is written by hand: a control list naming Text1 twice, then one connection table per
// listed name. `atEnd` shows both tables were read; the second one replaces the first.
TEST(PersistedForm, controlNamedTwiceKeepsTheListLoadedLast)
{
    StreamWriter writer;
    writer.writeString("Text1,Text1,");
    writer.writeString("Text,");
    writer.writeString("MW10");
    writer.writeI32(1);
    writer.writeFloat(0.0f);
    writer.writeString("Caption,");
    writer.writeString("MW12");
    writer.writeI32(2);
    writer.writeFloat(0.0f);
    const auto bytes = writer.take();

    CCtrlTable controls;
    StreamReader reader(bytes);
    PropExchange px(reader);
    controls.Exchange(px);
    ASSERT_FALSE(px.failed());
    EXPECT_TRUE(reader.atEnd());
    ASSERT_EQ(controls.GetCount(), 1);
    ASSERT_NE(controls.Lookup("Text1"), nullptr);
    EXPECT_EQ(propertiesOf(*controls.Lookup("Text1")), (std::vector<std::string>{"Caption"}));
}

// Every prefix shorter than the full save, including an empty one, must leave the exchange in a
// failed state rather than throw.
TEST(PersistedForm, truncatedStreamFailsTheExchangeWithoutThrowing)
{
    Persisted saved;
    saved.own = tableOf({{"Text", "MW10", 500, 0.5f}});
    ASSERT_EQ(saved.controls.SetAt("Text1",
                                   std::make_unique<CConnectionTable>(tableOf({{"Text", "MW10", 1, 0.0f}}))),
              S_OK);
    StreamWriter writer;
    PropExchange save(writer);
    saved.exchange(save);
    const std::vector<std::uint8_t> bytes = writer.take();

    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        Persisted loaded;
        StreamReader reader(std::span(bytes.data(), cut));
        PropExchange load(reader);
        loaded.exchange(load);
        EXPECT_TRUE(load.failed()) << "cut at " << cut;
    }
}

// A reset exchange clears both tables without reading any store.
TEST(PersistedForm, resetEmptiesBothTables)
{
    Persisted p;
    p.own = tableOf({{"Text", "MW10", 500, 0.5f}});
    ASSERT_EQ(p.controls.SetAt("Text1", std::make_unique<CConnectionTable>()), S_OK);
    PropExchange px = PropExchange::reset();
    p.exchange(px);
    EXPECT_TRUE(p.own.IsEmpty());
    EXPECT_TRUE(p.controls.IsEmpty());
}

// `Lookup` matches the whole name exactly, with case. `SetAt` with null is refused and leaves the
// existing list untouched.
TEST(CtrlTable, namesMatchExactlyAndListsAreOwned)
{
    CCtrlTable controls;
    ASSERT_EQ(
        controls.SetAt("Text1", std::make_unique<CConnectionTable>(tableOf({{"Text", "MW10", 1, 0.0f}}))),
        S_OK);
    EXPECT_NE(controls.Lookup("Text1"), nullptr);
    EXPECT_EQ(controls.Lookup("text1"), nullptr);
    EXPECT_EQ(controls.Lookup("Text1(0)"), nullptr);
    EXPECT_EQ(controls.Lookup("Text"), nullptr);

    EXPECT_EQ(controls.SetAt("Text1", nullptr), E_INVALIDARG);
    EXPECT_EQ(controls.Lookup("Text1")->GetSize(), 1);

    // Replacing a list deletes the old one.
    ASSERT_EQ(controls.SetAt("Text1", std::make_unique<CConnectionTable>()), S_OK);
    EXPECT_TRUE(controls.Lookup("Text1")->IsEmpty());
    EXPECT_EQ(controls.GetCount(), 1);

    // A name differing only in case is a second key. `RemoveKey` reports whether anything was
    // removed, so a repeat returns false.
    ASSERT_EQ(controls.SetAt("text1", std::make_unique<CConnectionTable>()), S_OK);
    EXPECT_EQ(controls.GetCount(), 2);
    EXPECT_TRUE(controls.RemoveKey("text1"));
    EXPECT_FALSE(controls.RemoveKey("text1"));
    controls.RemoveAll();
    EXPECT_TRUE(controls.IsEmpty());
}

// Insertion order and alphabetical order differ for these names, and the test fixes neither. It
// requires only that two visits agree and that the saved list follows the visit order, each name
// followed by a comma.
TEST(CtrlTable, visitOrderIsStableAndIsTheSavedOrder)
{
    CCtrlTable controls;
    for (const char* name : {"Zeta", "Alpha", "Text1(10)", "Text1(2)", "beta"})
        ASSERT_EQ(
            controls.SetAt(name, std::make_unique<CConnectionTable>(tableOf({{"Text", "MW0", 0, 0.0f}}))),
            S_OK);

    std::vector<std::string> first;
    std::vector<std::string> second;
    controls.ForEach([&](const std::string& name, CConnectionTable&) { first.push_back(name); });
    controls.ForEach([&](const std::string& name, CConnectionTable&) { second.push_back(name); });
    EXPECT_EQ(first, second);

    auto bag = platform::com::makeObject<PropertyBag>();
    PropExchange px(PropExchange::Mode::Save, bag.get());
    controls.Exchange(px);
    std::string list;
    for (const std::string& name : first)
        list += name + ",";
    EXPECT_EQ(bag->entries().front().second, Variant(list));
}

} // namespace
