// The data control's persisted forms and defaults: the binary stream (the
// operator program's 41 bytes, 1.x streams, every string length prefix,
// UTF-16 strings, damaged streams), the property bag, the reset, and the
// registry defaults in both scopes.
#include "tests/platform/registry/RegistryFixture.h"
#include "tests/varctl/control/ControlTestSupport.h"

#include "varctl/control/DesignPicture.h"
#include "varctl/control/RegistryDefaults.h"

#include "platform/hosting/PropertyBag.h"

#include "platform/registry/RegistryKey.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

namespace varctl::control::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::hosting::Dirty;
using platform::hosting::UserMode;
using platform::registry::Access;
using platform::registry::Hive;
using platform::registry::RegistryKey;

// The operator program's instance QzData1 as its main window stores it.
const Bytes Example41{0x00, 0x00, 0x02, 0x00, 0x7B, 0x02, 0x00, 0x00, 0xB0, 0x02, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x01, 0x64, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x05, 0x4F, 0x72, 0x76, 0x69, 0x6B, 0x01, 0x00, 0x00};

// Builds streams field by field, little-endian, strings with their length prefix.
class Stream {
public:
    // Each writer appends bytes and returns the builder, so a stream is written as one chain in
    // field order.
    Stream& U8(std::uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    Stream& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
    Stream& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    // Writes the float's bit pattern as a 32-bit little-endian value.
    Stream& F32(float v)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return U32(bits);
    }
    // Writes one byte below 255, so 254 gives FE. From 255 to 0xFFFD it writes FF and then 16
    // bits, so 255 gives FF FF 00. From 0xFFFE upwards it writes FF FF FF and then 32 bits, so
    // 70000 takes seven bytes.
    Stream& Length(std::uint32_t n)
    {
        if (n < 0xFF)
            return U8(static_cast<std::uint8_t>(n));
        if (n < 0xFFFE)
            return U8(0xFF).U16(static_cast<std::uint16_t>(n));
        return U8(0xFF).U16(0xFFFF).U32(n);
    }
    Stream& Str(const std::string& s)
    {
        Length(static_cast<std::uint32_t>(s.size()));
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    // Writes FF and then 0xFFFE as the marker; Length never writes 0xFFFE as its 16-bit value, so
    // the marker cannot be mistaken for a length. The count is in UTF-16 units, each written as 16
    // bits.
    Stream& Utf16(const std::u16string& s)
    {
        U8(0xFF).U16(0xFFFE).Length(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s)
            U16(static_cast<std::uint16_t>(c));
        return *this;
    }
    // Version, extent 635 x 688, stock mask.
    Stream& Head(std::uint32_t version) { return U32(version).U32(635).U32(688).U32(0); }
    // Returns a copy, so the builder stays usable after it.
    Bytes Take() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// A connection-table value with one event key.
Variant OneEntryTable()
{
    // Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
    // value; on failure the value is still returned.
    binding::CConnectionTable table;
    Variant value;
    EXPECT_EQ(table.Add(binding::CConnection("Level", "QB0", 100, 0.0f)), S_OK);
    EXPECT_EQ(table.Build(value), S_OK);
    return value;
}

// The defaults are the state loaded from Example41 and the state after InitNew without registry
// values, so Settings{} stands for a default control.
struct Settings {
    bool autoConnect = true;
    std::int32_t timeout = 100;
    std::int32_t rate = 100;
    float deadBand = 0.0f;
    bool multiple = false;
    std::string tagSource;
    std::string pcName;
    std::string engine = "Orvik";
    bool showErrors = true;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// Reads the nine getters in the same order as the fields of Settings.
Settings SettingsOf(const CQzDataCtrl& c)
{
    return {c.GetAutoConnect(),     c.GetAutoConnectTimeout(), c.GetDefaultUpdateRate(),
            c.GetDefaultDeadBand(), c.GetMultipleEngines(),    c.GetTagSource(),
            c.GetPCName(),          c.GetControlEngine(),      c.GetShowErrorBoxes()};
}

// gtest prints mismatches with this; strings are cut to 20 characters plus their length, so the
// 70000-byte engine names do not flood the output.
void PrintTo(const Settings& s, std::ostream* os)
{
    *os << "{" << s.autoConnect << "," << s.timeout << "," << s.rate << "," << s.deadBand << "," << s.multiple
        << ",'" << s.tagSource.substr(0, 20) << "'(" << s.tagSource.size() << "),'" << s.pcName << "','"
        << s.engine.substr(0, 20) << "'(" << s.engine.size() << ")," << s.showErrors << "}";
}

class Persistence : public RegistryFixture {
protected:
    // Made with makeObject, not sited; the tests that need a host site build their own controls.
    ComPtr<CQzDataCtrl> control = platform::com::makeObject<CQzDataCtrl>();

    Bytes Save()
    {
        Bytes data;
        // Dirty::Clear, so a save also marks the control clean.
        EXPECT_EQ(control->Save(data, Dirty::Clear), S_OK);
        return data;
    }

    // A REG_DWORD value is always written as the number 7 and its text is ignored; any other type
    // writes the text with that type. The defaults key is created in the given hive.
    static void SetValue(Hive hive, std::string_view name, std::uint32_t type, const std::string& text)
    {
        RegistryKey key;
        ASSERT_EQ(RegistryKey::create(hive, DefaultsKey, Access::Write, key), ERROR_SUCCESS);
        if (type == platform::registry::REG_DWORD) {
            ASSERT_EQ(key.setDword(name, 7), ERROR_SUCCESS);
            return;
        }
        ASSERT_EQ(key.setString(name, text, type), ERROR_SUCCESS);
    }
};

TEST_F(Persistence, theOperatorProgramsStreamLoadsAndSavesByteForByte)
{
    // Non-default values are set first, so a passing comparison proves that Load overwrote them.
    control->SetControlEngine("Other");
    control->SetShowErrorBoxes(false);
    ASSERT_EQ(control->Load(Example41), S_OK);
    EXPECT_EQ(SettingsOf(*control), Settings{});
    EXPECT_EQ(control->extent(), (platform::hosting::Extent{635, 688}));
    EXPECT_TRUE(control->OwnConnectionTable().IsEmpty());
    EXPECT_TRUE(control->ControlTable().IsEmpty());
    // A freshly loaded control reports itself as not dirty.
    EXPECT_EQ(control->IsDirty(), S_FALSE);
    EXPECT_EQ(Save(), Example41);
}

TEST_F(Persistence, aNewControlSavesTheSameBytes)
{
    ASSERT_EQ(control->InitNew(), S_OK);
    EXPECT_EQ(Save(), Example41) << "the picture's size as extent, defaults everywhere";
}

// Streams with their expected settings; each also saves back unchanged
// (1.x streams save as 2.0 and are compared by settings only).
struct StreamCase {
    std::string name;
    Bytes stream;
    Settings expected;
    bool savesBack = true;
};

std::vector<StreamCase> StreamCases()
{
    // Lays out a 2.0 body after Head. The byte after the dead band is 1 exactly when a tag source
    // is given, which is why the case with "Kessel" expects multiple engines.
    auto body = [](Stream s, const std::string& tag, const std::string& pc, const std::string& engine) {
        return s.U8(1)
            .U32(100)
            .U32(100)
            .F32(0.0f)
            .U8(tag.empty() ? 0 : 1)
            .Str(tag)
            .Str(pc)
            .Str(engine)
            .U8(1)
            .U8(0)
            .U8(0)
            .Take();
    };
    auto withEngine = [](const std::string& engine) {
        Settings s;
        s.engine = engine;
        return s;
    };
    std::vector<StreamCase> cases;
    {
        Settings s;
        s.autoConnect = false;
        s.timeout = 250;
        s.rate = 500;
        s.deadBand = 1.5f;
        s.tagSource = "Tags";
        s.engine = "Eng";
        s.showErrors = false;
        // This 1.x stream has no PCName string. The test sets PCName and multiple engines
        // beforehand, yet expects them empty and false, so the load resets them. The stream is
        // saved as 2.0, so its bytes are not compared.
        cases.push_back({"version 1.x: TagSource right after the dead band",
                         Stream()
                             .Head(0x00010000)
                             .U8(0)
                             .U32(250)
                             .U32(500)
                             .F32(1.5f)
                             .Str("Tags")
                             .Str("Eng")
                             .U8(0)
                             .U8(0)
                             .U8(0)
                             .Take(),
                         s, false});
    }
    // These lengths sit on each side of both Length thresholds: 254/255 (one or three bytes) and
    // 0xFFFD/0xFFFE (three or seven bytes). The value 70000 needs more than 16 bits.
    for (std::size_t n : {std::size_t(0), std::size_t(254), std::size_t(255), std::size_t(0xFFFD),
                          std::size_t(0xFFFE), std::size_t(70000)}) {
        const std::string engine(n, 'e');
        cases.push_back({"ControlEngine of " + std::to_string(n) + " bytes",
                         body(Stream().Head(0x00020000), "", "", engine), withEngine(engine)});
    }
    {
        Settings s;
        s.multiple = true;
        s.tagSource = "Kessel";
        s.pcName = "PC1";
        cases.push_back(
            {"2.0 with every engine setting", body(Stream().Head(0x00020000), "Kessel", "PC1", "Orvik"), s});
    }
    {
        Settings s;
        s.engine = "\xC3\x84vik \xE2\x82\xAC"; // "Ävik €" in UTF-8
        // The saved bytes are not compared, because the control holds the name as UTF-8 and writes
        // that form back.
        cases.push_back({"a UTF-16 string becomes UTF-8",
                         Stream()
                             .Head(0x00020000)
                             .U8(1)
                             .U32(100)
                             .U32(100)
                             .F32(0.0f)
                             .U8(0)
                             .Str("")
                             .Str("")
                             .Utf16(u"\u00C4vik \u20AC")
                             .U8(1)
                             .U8(0)
                             .U8(0)
                             .Take(),
                         s, false});
    }
    return cases;
}

class StreamForms : public Persistence, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamForms, loadToTheirValues)
{
    const StreamCase& c = GetParam();
    // These values differ from every expected setting, so each case must overwrite them.
    control->SetPCName("before");
    control->SetMultipleEngines(true);
    ASSERT_EQ(control->Load(c.stream), S_OK) << c.name;
    EXPECT_EQ(SettingsOf(*control), c.expected) << c.name;
    if (c.savesBack) {
        EXPECT_EQ(Save(), c.stream) << c.name;
    }
}

// Cases are named by index, because gtest allows only letters, digits and underscores in parameter
// names.
INSTANTIATE_TEST_SUITE_P(Streams, StreamForms, testing::ValuesIn(StreamCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST_F(Persistence, aTruncatedStreamLeavesTheControlAsItWas)
{
    Settings before;
    before.engine = "Kept";
    before.timeout = 333;
    control->SetControlEngine(before.engine);
    control->SetAutoConnectTimeout(before.timeout);
    // Every prefix from 0 to 40 bytes must fail and change nothing, so a load must be all or
    // nothing.
    for (std::size_t n = 0; n < Example41.size(); ++n) {
        const Bytes cut(Example41.begin(), Example41.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_TRUE(FAILED(control->Load(cut))) << n << " bytes";
        EXPECT_EQ(SettingsOf(*control), before) << n << " bytes";
    }
}

TEST_F(Persistence, aStringLongerThanTheStreamIsRefused)
{
    // The seven-byte prefix announces 0x7FFFFFFF bytes and then the stream ends; the load must
    // refuse it rather than read past the end.
    const Bytes stream = Stream()
                             .Head(0x00020000)
                             .U8(1)
                             .U32(100)
                             .U32(100)
                             .F32(0.0f)
                             .U8(0)
                             .Str("")
                             .Str("")
                             .U8(0xFF)
                             .U16(0xFFFF)
                             .U32(0x7FFFFFFF)
                             .Take();
    EXPECT_TRUE(FAILED(control->Load(stream)));
    EXPECT_EQ(SettingsOf(*control), Settings{});
}

TEST_F(Persistence, thePropertyBagTakesDefaultsForMissingNames)
{
    control->SetAutoConnect(false);
    control->SetAutoConnectTimeout(5);
    control->SetDefaultUpdateRate(7);
    control->SetDefaultDeadBand(2.5f);
    control->SetTagSource("Src");
    control->SetPCName("PC2");
    control->SetControlEngine("Eng");
    control->SetShowErrorBoxes(false);
    // A one-entry table is set, so the table round-trip below compares a non-empty table.
    ASSERT_EQ(control->SetConnectionTable(OneEntryTable()), S_OK);

    auto bag = platform::com::makeObject<platform::hosting::PropertyBag>();
    ASSERT_EQ(control->Save(bag.get(), Dirty::Clear), S_OK);
    // All nine settings are written under these names, including those still at their defaults.
    for (const char* name : {"AutoConnect", "AutoConnectTimeout", "DefaultUpdateRate", "DefaultDeadBand",
                             "MultipleEngines", "TagSource", "PCName", "ControlEngine", "ShowErrorBoxes"})
        EXPECT_TRUE(bag->contains(name)) << name;

    auto fresh = platform::com::makeObject<CQzDataCtrl>();
    ASSERT_EQ(fresh->Load(bag.get()), S_OK);
    EXPECT_EQ(SettingsOf(*fresh), SettingsOf(*control));
    EXPECT_EQ(fresh->OwnConnectionTable(), control->OwnConnectionTable());

    // Names with defaults take them; names without keep the control's value.
    for (const char* name : {"AutoConnect", "AutoConnectTimeout", "DefaultUpdateRate", "DefaultDeadBand",
                             "ShowErrorBoxes", "ControlEngine", "PCName"})
        bag->remove(name);
    ASSERT_EQ(fresh->Load(bag.get()), S_OK);
    Settings expected = SettingsOf(*control);
    expected.autoConnect = true;
    expected.timeout = 100;
    expected.rate = 100;
    expected.deadBand = 0.0f;
    expected.showErrors = true;
    EXPECT_EQ(SettingsOf(*fresh), expected);
}

TEST_F(Persistence, resetGivesDefaultsAndKeepsWhatHasNone)
{
    control->SetAutoConnect(false);
    control->SetAutoConnectTimeout(5);
    control->SetDefaultUpdateRate(7);
    control->SetDefaultDeadBand(2.5f);
    control->SetShowErrorBoxes(false);
    // Activated is cleared so the test can show that InitNew sets it back to true.
    control->SetActivated(false);
    control->SetControlEngine("Kept");
    ASSERT_EQ(control->SetConnectionTable(OneEntryTable()), S_OK);
    ASSERT_FALSE(control->OwnConnectionTable().IsEmpty());
    // InitNew resets every setting that has a default and empties the table, but keeps the control
    // engine "Kept".
    ASSERT_EQ(control->InitNew(), S_OK);
    Settings expected;
    expected.engine = "Kept";
    EXPECT_EQ(SettingsOf(*control), expected);
    EXPECT_TRUE(control->GetActivated());
    EXPECT_TRUE(control->OwnConnectionTable().IsEmpty());
}

TEST_F(Persistence, activatedIsNotPersisted)
{
    // Even with Activated cleared, the save is byte-identical to Example41, and a fresh load comes
    // up activated.
    control->SetActivated(false);
    const Bytes saved = Save();
    auto fresh = platform::com::makeObject<CQzDataCtrl>();
    ASSERT_EQ(fresh->Load(saved), S_OK);
    EXPECT_TRUE(fresh->GetActivated());
    EXPECT_EQ(saved, Example41);
}

// --- registry defaults -------------------------------------------------------------

struct DefaultCase {
    const char* name;
    std::optional<std::pair<std::uint32_t, std::string>> user;
    std::optional<std::pair<std::uint32_t, std::string>> machine;
    std::string expected;
};

class RegistryDefaults : public Persistence, public testing::WithParamInterface<DefaultCase> {};

// The user hive is read first and the machine hive second. A 255-character string fails and the
// search falls through to the machine hive. A user number or expandable string stops the search. A
// machine number is ignored, leaving "Orvik".
TEST_P(RegistryDefaults, areReadFromUserThenMachine)
{
    const DefaultCase& c = GetParam();
    if (c.user)
        SetValue(Hive::CurrentUser, DefaultControlEngine, c.user->first, c.user->second);
    if (c.machine)
        SetValue(Hive::LocalMachine, DefaultControlEngine, c.machine->first, c.machine->second);
    auto created = platform::com::makeObject<CQzDataCtrl>();
    EXPECT_EQ(created->GetControlEngine(), c.expected) << "construction";
    created->SetControlEngine("changed");
    ASSERT_EQ(created->InitNew(), S_OK);
    // When neither hive gives a value, InitNew keeps "changed"; a registry value is applied again
    // on reset.
    EXPECT_EQ(created->GetControlEngine(), c.expected == "Orvik" ? "changed" : c.expected) << "reset";
}

const std::string Long254(254, 'u');
const std::string Long255(255, 'u');
using platform::registry::REG_DWORD;
using platform::registry::REG_EXPAND_SZ;
using platform::registry::REG_SZ;

INSTANTIATE_TEST_SUITE_P(
    Scopes, RegistryDefaults,
    testing::Values(DefaultCase{"none", {}, {}, "Orvik"}, DefaultCase{"user", {{REG_SZ, "U"}}, {}, "U"},
                    DefaultCase{"machine", {}, {{REG_SZ, "M"}}, "M"},
                    DefaultCase{"user before machine", {{REG_SZ, "U"}}, {{REG_SZ, "M"}}, "U"},
                    DefaultCase{"254 characters", {{REG_SZ, Long254}}, {{REG_SZ, "M"}}, Long254},
                    DefaultCase{"255 characters fail: machine", {{REG_SZ, Long255}}, {{REG_SZ, "M"}}, "M"},
                    DefaultCase{"too long in both", {{REG_SZ, Long255}}, {{REG_SZ, Long255}}, "Orvik"},
                    DefaultCase{"user number stops the search", {{REG_DWORD, ""}}, {{REG_SZ, "M"}}, "Orvik"},
                    DefaultCase{
                        "expandable text is not a string", {{REG_EXPAND_SZ, "X"}}, {{REG_SZ, "M"}}, "Orvik"},
                    DefaultCase{"machine number is ignored", {}, {{REG_DWORD, ""}}, "Orvik"}),
    [](const testing::TestParamInfo<DefaultCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(Persistence, aTagSourceDefaultSelectsMultipleEngines)
{
    // TagSource comes from the machine hive and PCName from the user hive, so each name is looked
    // up on its own.
    SetValue(Hive::LocalMachine, DefaultTagSource, REG_SZ, "Kessel");
    SetValue(Hive::CurrentUser, DefaultPCName, REG_SZ, "PC9");
    auto created = platform::com::makeObject<CQzDataCtrl>();
    EXPECT_EQ(created->GetTagSource(), "Kessel");
    EXPECT_EQ(created->GetPCName(), "PC9");
    EXPECT_TRUE(created->GetMultipleEngines());
    // The fixture's control was made before the values were written, so the defaults are applied
    // only when a control is made.
    EXPECT_FALSE(control->GetMultipleEngines()) << "made before the defaults existed";
}

TEST_F(Persistence, onlyDesignTimeChangesWriteTheUserDefault)
{
    auto atRunTime = MakeSitedControl(UserMode::Run);
    // A run-mode change succeeds but writes no user default.
    ASSERT_EQ(atRunTime->SetControlEngine("RunEngine"), S_OK);
    std::string stored;
    EXPECT_FALSE(ReadRegistryDefault(DefaultControlEngine, stored));

    auto atDesignTime = MakeSitedControl(UserMode::Design);
    // Design-mode changes of these three settings each write their value to the user hive.
    ASSERT_EQ(atDesignTime->SetControlEngine("DesignEngine"), S_OK);
    ASSERT_EQ(atDesignTime->SetPCName("PC3"), S_OK);
    ASSERT_EQ(atDesignTime->SetTagSource("Src"), S_OK);
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, DefaultsKey, Access::Read, key), ERROR_SUCCESS);
    for (auto [name, value] : {std::pair{DefaultControlEngine, "DesignEngine"},
                               std::pair{DefaultPCName, "PC3"}, std::pair{DefaultTagSource, "Src"}}) {
        ASSERT_EQ(key.queryString(name, stored), ERROR_SUCCESS) << name;
        EXPECT_EQ(stored, value);
    }
}

// --- the property surface ----------------------------------------------------------

TEST_F(Persistence, changesMarkModifiedAndNotifyTheHost)
{
    auto sink = platform::com::makeObject<EventSink>();
    sink->AdviseOn(*control);
    using Step = std::function<void()>;
    // Each step lists the DISPIDs it must notify: an invalid table marks the control modified but
    // notifies nothing, and TagSource notifies DISPID_UNKNOWN.
    const std::vector<std::tuple<const char*, Step, std::vector<DISPID>>> steps{
        {"ControlEngine", [&] { control->SetControlEngine("E"); }, {QzDataDispId::ControlEngine}},
        {"Activated", [&] { control->SetActivated(false); }, {QzDataDispId::Activated}},
        {"AutoConnect", [&] { control->SetAutoConnect(false); }, {QzDataDispId::AutoConnect}},
        {"AutoConnectTimeout",
         [&] { control->SetAutoConnectTimeout(1); },
         {QzDataDispId::AutoConnectTimeout}},
        {"DefaultDeadBand", [&] { control->SetDefaultDeadBand(1.0f); }, {QzDataDispId::DefaultDeadBand}},
        {"DefaultUpdateRate", [&] { control->SetDefaultUpdateRate(1); }, {QzDataDispId::DefaultUpdateRate}},
        {"ShowErrorBoxes", [&] { control->SetShowErrorBoxes(false); }, {QzDataDispId::ShowErrorBoxes}},
        {"ConnectionTable", [&] { control->SetConnectionTable(Variant("not a table")); }, {}},
        {"TagSource", [&] { control->SetTagSource("T"); }, {DISPID_UNKNOWN}},
        {"PCName", [&] { control->SetPCName("P"); }, {QzDataDispId::PCName}},
        {"MultipleEngines", [&] { control->SetMultipleEngines(true); }, {QzDataDispId::MultipleEngines}},
    };
    for (const auto& [name, step, notified] : steps) {
        // The modified flag and the recorded changes are cleared before each step, so each step is
        // checked on its own.
        control->clearModified();
        sink->changed.clear();
        step();
        EXPECT_EQ(control->IsDirty(), S_OK) << name;
        EXPECT_EQ(sink->changed, notified) << name;
    }
}

TEST_F(Persistence, automationReachesEveryPropertyByName)
{
    IDispatch* d = control->dispatch();
    // The name "TagFile" reaches the TagSource property.
    ASSERT_EQ(platform::com::putProperty(d, "TagFile", Variant("Tags")), S_OK);
    Variant v;
    ASSERT_EQ(platform::com::getProperty(d, "TagSource", v), S_OK);
    EXPECT_EQ(v.bstr(), "Tags");
    // An integer is converted to the float dead band.
    ASSERT_EQ(platform::com::putProperty(d, "DefaultDeadBand", Variant(std::int32_t(3))), S_OK);
    EXPECT_EQ(control->GetDefaultDeadBand(), 3.0f);
    ASSERT_EQ(platform::com::putProperty(d, "ConnectionTable", Variant(std::int32_t(3))), S_OK)
        << "an invalid table raises no error";
    EXPECT_TRUE(control->OwnConnectionTable().IsEmpty());
    // A string that is not a number cannot be converted for the timeout and gives
    // DISP_E_TYPEMISMATCH.
    EXPECT_EQ(platform::com::putProperty(d, "AutoConnectTimeout", Variant("not a number")),
              DISP_E_TYPEMISMATCH);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(d->GetTypeInfo(0, 0, info.put()), S_OK);
    TypeAttr attr;
    ASSERT_EQ(info->GetTypeAttr(attr), S_OK);
    EXPECT_EQ(attr.name, "_DQzData");
    EXPECT_EQ(attr.guid, kIidDQzData);
    TypeAttr events;
    ASSERT_EQ(CQzDataCtrl::eventTable().typeInfo()->GetTypeAttr(events), S_OK);
    EXPECT_EQ(events.name, "_DQzDataEvents");
    EXPECT_EQ(events.funcCount, 2);
    DISPID about = 0;
    const std::string aboutName = "AboutBox";
    ASSERT_EQ(d->GetIDsOfNames(platform::com::Guid{}, &aboutName, 1, 0, &about), S_OK);
    EXPECT_EQ(about, -552);
}

TEST_F(Persistence, wrongArgumentTypesGiveTheirIndex)
{
    Variant value;
    std::int32_t state = 0;
    // Each call puts one wrong-typed argument at the index listed last; that index counts from the
    // first element of the vector.
    const std::vector<std::tuple<const char*, std::vector<Variant>, HRESULT, std::uint32_t>> calls{
        {"ReadVariable",
         {Variant("QB0"), Variant(std::int32_t(1)), Variant::byRef(&state), Variant(std::int32_t(0))},
         DISP_E_TYPEMISMATCH,
         1},
        {"ReadVariable",
         {Variant("QB0"), Variant::byRef(&value), Variant(std::int32_t(0)), Variant(std::int32_t(0))},
         DISP_E_TYPEMISMATCH,
         2},
        {"WriteVariable",
         {Variant("I0.1"), Variant(std::int32_t(1)), Variant("soon")},
         DISP_E_TYPEMISMATCH,
         2},
        {"ConnectObject", {Variant("not an object")}, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& [name, args, expected, index] : calls) {
        DISPID id = 0;
        const std::string member = name;
        ASSERT_EQ(control->GetIDsOfNames(platform::com::Guid{}, &member, 1, 0, &id), S_OK);
        DispParams params{args, {}};
        // Starts at 99, so an Invoke that left the value unset fails the index check.
        std::uint32_t argError = 99;
        EXPECT_EQ(control->Invoke(id, 0, DISPATCH_METHOD, params, nullptr, nullptr, &argError), expected)
            << name;
        EXPECT_EQ(argError, index) << name;
    }
}

TEST_F(Persistence, theControlDescribesItselfToItsHost)
{
    std::uint32_t status = 0;
    ASSERT_EQ(control->GetMiscStatus(&status), S_OK);
    EXPECT_EQ(status, 0x20491u);
    // SetExtent refuses a new size and keeps 635 x 688.
    EXPECT_EQ(control->SetExtent({1000, 1000}), E_FAIL);
    EXPECT_EQ(control->extent(), (platform::hosting::Extent{635, 688}));
    std::vector<platform::com::Guid> pages;
    ASSERT_EQ(control->GetPages(pages), S_OK);
    EXPECT_EQ(pages,
              (std::vector<platform::com::Guid>{kClsidPpgGen, kClsidPpgEng, kClsidPpgCtrl, kClsidPpgEvnt}));
    EXPECT_EQ(CQzDataCtrl::UserTypeName, "Vexmor QzData Control");

    // GetCtrlTable hands out the control's own table, not a copy, and SetModified marks the
    // control dirty.
    auto access = platform::com::queryInterface<ICtrlTableAccess>(control->unknown());
    ASSERT_TRUE(access);
    binding::CCtrlTable* table = nullptr;
    ASSERT_EQ(access->GetCtrlTable(&table), S_OK);
    EXPECT_EQ(table, &control->ControlTable());
    control->clearModified();
    ASSERT_EQ(access->SetModified(), S_OK);
    EXPECT_EQ(control->IsDirty(), S_OK);
}

TEST_F(Persistence, theDesignPictureIsDrawnUnscaledAtTheCorner)
{
    const QImage& picture = DesignPicture();
    // The picture is 24 x 26 pixels; it is drawn into a larger 40 x 40 rectangle to show that it
    // is not scaled.
    ASSERT_EQ(picture.size(), QSize(24, 26));
    QImage canvas(40, 40, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        ASSERT_EQ(control->Draw(painter, QRect(0, 0, 40, 40)), S_OK);
    }
    // Every pixel at the top-left corner matches the picture exactly.
    for (int y = 0; y < 26; ++y) {
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ(canvas.pixel(x, y), picture.pixel(x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(canvas.pixel(30, 30), QColor(Qt::black).rgb()) << "outside the picture nothing is drawn";
}

} // namespace
} // namespace varctl::control::test
