// The engine connection of the data control: the display names it tries and
// how, the link kind it attaches (falling back to the older one), the two
// connection reports of a failed on-demand opening, variable access through
// the link, Disconnect, Activated, the automatic connection by timer and by
// freeze events, and what the binding methods answer.
#include "tests/varctl/control/ControlTestSupport.h"
#include "tests/varctl/link/ScriptedEngine.h"

#include "varctl/control/Status.h"

#include "varctl/engine/ItemCodes.h"
#include "varctl/link/TimerWnd.h"

#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

namespace varctl::control::test {
namespace {

using link::test::Bstrs;
using link::test::IntsOf;
using link::test::ScriptedEngine;
using platform::hosting::EventFreeze;
using platform::hosting::UserMode;

// --- display names ---------------------------------------------------------------

struct NamesCase {
    const char* name;
    EngineAddress address;
    std::vector<std::string> expected;
};

class DisplayNames : public testing::TestWithParam<NamesCase> {};

// Each case sets the four address properties on a fresh control whose lookup has no objects
// registered, so every candidate fails and the test can check the whole list of names that were
// tried.
TEST_P(DisplayNames, areTriedInOrderWithTheBindOptions)
{
    const NamesCase& c = GetParam();
    // This control is local to the test rather than a fixture, so the sink's events must be
    // cleared at the end by hand.
    auto control = platform::com::makeObject<CQzDataCtrl>();
    control->SetShowErrorBoxes(false);
    ASSERT_EQ(control->SetControlEngine(c.address.controlEngine), S_OK);
    ASSERT_EQ(control->SetPCName(c.address.pcName), S_OK);
    ASSERT_EQ(control->SetTagSource(c.address.tagSource), S_OK);
    ASSERT_EQ(control->SetMultipleEngines(c.address.multipleEngines), S_OK);
    RecordingLookup lookup;
    // The recording lookup stores every name and BindOptions it is asked for, and finds nothing
    // unless an object is registered for that name.
    control->SetObjectLookup(lookup.Function());
    auto sink = platform::com::makeObject<EventSink>();
    sink->AdviseOn(*control);

    // An explicit opening reports its failure once; the on-demand openings below report twice.
    const HRESULT h = control->OpenEngineLink();
    EXPECT_EQ(lookup.names, c.expected);
    // EngineDisplayNames must give the same list the control actually tried, so the free function
    // and the opening code agree.
    EXPECT_EQ(EngineDisplayNames(c.address), c.expected);
    // Every lookup gets the same bind options: size 16, no flags, read-write mode and no deadline.
    for (const BindOptions& o : lookup.options) {
        EXPECT_EQ(o.size, 16u);
        EXPECT_EQ(o.flags, 0u);
        EXPECT_EQ(o.mode, STGM_READWRITE);
        EXPECT_EQ(o.deadline, 0u);
    }
    // The result is MK_E_NOOBJECT when candidates were tried and all failed, and E_FAIL when the
    // address yields no candidate at all.
    EXPECT_EQ(h, c.expected.empty() ? E_FAIL : MK_E_NOOBJECT);
    {
        const auto errors = sink->ConnectionErrors();
        ASSERT_EQ(errors.size(), 1u);
        // Argument 0 of the report carries the opening's status and argument 2 the first
        // candidate, or an empty string when there was none.
        EXPECT_EQ(errors[0].args[0].i4(), h);
        EXPECT_EQ(errors[0].args[2].bstr(), c.expected.empty() ? std::string() : c.expected.front());
    }
    EXPECT_FALSE(control->HasEngineLink());
    // Recorded events hold the control that fired them.
    sink->events.clear();
}

// The cases trace the name rules. "Orvik" alone gives the bare name, the "@" form and the
// running-variables form. A host "PC1" prefixes each with "@Host:PC1!". A name that already starts
// with "@" skips the "@" form and leaves two names. With multiple engines a single name is built
// from the tag source, and the engine and host are ignored. Test names come from the index because
// the case names contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Candidates, DisplayNames,
    testing::Values(
        NamesCase{"plain", {"Orvik", "", "", false}, {"Orvik", "@Orvik", "@Running:Orvik!variables"}},
        NamesCase{"on a host",
                  {"Orvik", "PC1", "", false},
                  {"@Host:PC1!Orvik", "@Host:PC1!@Orvik", "@Host:PC1!@Running:Orvik!variables"}},
        NamesCase{
            "already a display name", {"@Orvik", "", "", false}, {"@Orvik", "@Running:@Orvik!variables"}},
        NamesCase{"display name on a host",
                  {"@Orvik", "PC1", "", false},
                  {"@Host:PC1!@Orvik", "@Host:PC1!@Running:@Orvik!variables"}},
        NamesCase{"no engine", {"", "PC1", "", false}, {}},
        NamesCase{"multiple engines", {"Orvik", "", "Kessel", true}, {"@Kalvix.IVarMx:Kessel"}},
        NamesCase{"multiple engines never go through a host",
                  {"Orvik", "PC1", "Kessel", true},
                  {"@Kalvix.IVarMx:Kessel"}},
        NamesCase{"multiple engines with an empty source", {"Orvik", "", "", true}, {"@Kalvix.IVarMx:"}}),
    [](const testing::TestParamInfo<NamesCase>& info) { return "case" + std::to_string(info.index); });

// --- the link and variable access -------------------------------------------------

class Connection : public testing::Test {
protected:
    // Recorded events hold the control that fired them.
    void TearDown() override { sink->events.clear(); }

    void SetUp() override
    {
        // Error boxes are turned off so a failed opening only fires events, and the sink is
        // advised before any call so no report is missed.
        control->SetShowErrorBoxes(false);
        control->SetObjectLookup(lookup.Function());
        sink->AdviseOn(*control);
    }

    // The engine answers to the second candidate, as a registered engine class does.
    void Offer(ComPtr<ScriptedEngine> e) { lookup.objects["@Orvik"] = ComPtr<IUnknown>(e->unknown()); }

    // The control never gets an engine name here, so it keeps its default "Orvik", as the
    // candidate names asserted below show.
    ComPtr<CQzDataCtrl> control = platform::com::makeObject<CQzDataCtrl>();
    ComPtr<ScriptedEngine> engine = platform::com::makeObject<ScriptedEngine>();
    ComPtr<EventSink> sink = platform::com::makeObject<EventSink>();
    RecordingLookup lookup;
};

TEST_F(Connection, aFailedOnDemandOpeningReportsTwiceAndLeavesTheOutputs)
{
    // Only the third candidate gets an explicit failure status. The first two are simply not
    // registered, so all three are tried and all fail.
    lookup.failures["@Running:Orvik!variables"] = E_FAIL;
    Variant value(std::int32_t(42));
    std::int32_t state = 7;
    // The opening happens on demand inside ReadVariable, and its failure leaves the caller's value
    // and state untouched.
    EXPECT_EQ(control->ReadVariable("QB0", &value, &state, 0), E_FAIL);
    EXPECT_EQ(value, Variant(std::int32_t(42)));
    EXPECT_EQ(state, 7);

    const auto errors = sink->ConnectionErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].args[0].i4(), E_FAIL) << "the last lookup's status";
    // Argument 1 of the report is the control's own dispatch interface.
    EXPECT_TRUE(platform::com::sameObject(errors[0].args[1].dispatch(), control->dispatch()));
    EXPECT_EQ(errors[0].args[2].bstr(), "Orvik");
    EXPECT_EQ(errors[0].args[3].bstr(), "");
    EXPECT_EQ(errors[1].args[0].i4(), QZ_E_OPENLINKFAILED);
    EXPECT_EQ(errors[1].args[2].bstr(), "@Orvik");

    // Nothing is remembered: the next call looks again.
    EXPECT_EQ(control->WriteVariable("I0.1", Variant(std::uint8_t(1)), 0), E_FAIL);
    // 6 names is the three candidates tried once by the read and again by the write, because a
    // failed opening is not cached.
    EXPECT_EQ(lookup.names.size(), 6u);
    // Each failed on-demand opening adds two reports, so the two calls give 4.
    EXPECT_EQ(sink->ConnectionErrors().size(), 4u);
}

// With an empty engine name no candidate exists, so nothing is looked up. Both reports still fire:
// the first with E_FAIL and an empty name, the second with "@Orvik".
TEST_F(Connection, anEmptyEngineNameLooksNothingUp)
{
    control->SetControlEngine("");
    Variant values, states;
    EXPECT_EQ(control->ReadMultiVariables(Bstrs({"QB0"}), &values, &states), E_FAIL);
    EXPECT_TRUE(lookup.names.empty());
    const auto errors = sink->ConnectionErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].args[0].i4(), E_FAIL);
    EXPECT_EQ(errors[0].args[2].bstr(), "");
    EXPECT_EQ(errors[1].args[2].bstr(), "@Orvik") << "the default engine's name";
    EXPECT_TRUE(values.isEmpty());
    EXPECT_TRUE(states.isEmpty());
}

// Each case says which of the engine's two interfaces it exposes and which interface version the
// single ReadItems call must arrive on: 2 for the newer one, 1 for the older one, 0 when no link
// forms.
struct KindCase {
    const char* name;
    bool older;
    bool newer;
    int interfaceUsed; // 0: no link
};

// This fixture reuses Connection's setup and teardown and adds the case parameter.
class LinkKinds : public Connection, public testing::WithParamInterface<KindCase> {};

TEST_P(LinkKinds, theNewerKindFirstThenTheOlder)
{
    const KindCase& c = GetParam();
    engine->offersOlder = c.older;
    engine->offersNewer = c.newer;
    // The engine is registered under "@Orvik", so the lookup fails on "Orvik", succeeds on the
    // second candidate and never reaches the third.
    Offer(engine);
    Variant value;
    std::int32_t state = 0;
    const HRESULT h = control->ReadVariable("QB0", &value, &state, 0);
    // When the engine offers neither interface, the attaches fail with E_NOINTERFACE even though
    // the object was found. The two reports still fire, and the first names the first candidate.
    if (c.interfaceUsed == 0) {
        EXPECT_EQ(h, E_NOINTERFACE);
        EXPECT_FALSE(control->HasEngineLink());
        const auto errors = sink->ConnectionErrors();
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].args[0].i4(), E_NOINTERFACE) << "the second Attach's status";
        EXPECT_EQ(errors[0].args[2].bstr(), "Orvik") << "the first candidate";
        return;
    }
    EXPECT_EQ(h, S_OK);
    EXPECT_EQ(state, QUALITY_GOOD);
    EXPECT_TRUE(control->HasEngineLink());
    ASSERT_EQ(engine->CountOf("ReadItems"), 1u);
    EXPECT_EQ(engine->CallsOf("ReadItems")[0].interfaceVersion, c.interfaceUsed);
    EXPECT_TRUE(sink->ConnectionErrors().empty());
    EXPECT_EQ(lookup.names, (std::vector<std::string>{"Orvik", "@Orvik"}));
}

// The "both" case expects version 2: the newer interface is tried first and the older one is used
// only when the newer is absent.
INSTANTIATE_TEST_SUITE_P(
    Fallback, LinkKinds,
    testing::Values(KindCase{"both", true, true, 2}, KindCase{"older only", true, false, 1},
                    KindCase{"newer only", false, true, 2}, KindCase{"neither", false, false, 0}),
    [](const testing::TestParamInfo<KindCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(Connection, theLinksResultsComeBackUnchanged)
{
    // With only the older interface offered, the item errors set on the engine below reach the
    // caller without being changed.
    engine->offersNewer = false; // the older kind passes item errors through
    engine->items["XX99"].error = OPC_E_UNKNOWNITEMID;
    engine->items["QB0"].value = Variant(std::uint8_t(2));
    Offer(engine);

    Variant value;
    std::int32_t state = 0;
    // For a single read, the item's error becomes both the return value and the state.
    EXPECT_EQ(control->ReadVariable("XX99", &value, &state, 5000), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(state, OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(control->WriteVariable("I0.1", Variant(std::uint8_t(1)), 0), S_OK);
    EXPECT_EQ(engine->items["I0.1"].value, Variant(std::uint8_t(1)));

    Variant values, states;
    // The 1 returned here comes from the link's own result. The per-item states carry good quality
    // for QB0 and the unknown-item code for XX99.
    EXPECT_EQ(control->ReadMultiVariables(Bstrs({"QB0", "XX99"}, 1), &values, &states), 1);
    EXPECT_EQ(IntsOf(states), (std::vector<std::int32_t>{QUALITY_GOOD, OPC_E_UNKNOWNITEMID}));
    Variant written;
    EXPECT_EQ(control->WriteMultiVariables(
                  Bstrs({"I0.0", "XX99"}),
                  link::test::Values({Variant(std::uint8_t(1)), Variant(std::uint8_t(0))}), &written),
              S_OK);
    EXPECT_EQ(IntsOf(written), (std::vector<std::int32_t>{QUALITY_GOOD, OPC_E_UNKNOWNITEMID}));
    // The first call's opening looked up "Orvik" and "@Orvik", and every later call reused that
    // link.
    EXPECT_EQ(lookup.names.size(), 2u) << "one opening serves every call";
}

TEST_F(Connection, readVariableThroughAutomationFillsTheCallersVariables)
{
    engine->items["QB0"].value = Variant(std::uint8_t(1));
    Offer(engine);
    Variant value;
    std::int32_t state = 0;
    Variant result;
    // The call goes through IDispatch with by-reference variants, the way a late-bound host passes
    // output arguments. The method's result arrives as a VT_I4 0.
    ASSERT_EQ(platform::com::callMethod(
                  control->dispatch(), "ReadVariable",
                  {Variant("QB0"), Variant::byRef(&value), Variant::byRef(&state), Variant(std::int32_t(0))},
                  &result),
              S_OK);
    EXPECT_EQ(result, Variant(std::int32_t(0)));
    EXPECT_EQ(state, QUALITY_GOOD);
    EXPECT_EQ(value, Variant(std::uint8_t(1)));
}

TEST_F(Connection, disconnectDetachesTheLinkAndKeepsTheSettings)
{
    Offer(engine);
    ASSERT_EQ(control->OpenEngineLink(), S_OK);
    // A second opening while a link exists fails with E_FAIL instead of replacing the link.
    EXPECT_EQ(control->OpenEngineLink(), E_FAIL) << "one link at a time";
    EXPECT_EQ(control->Disconnect(), S_OK);
    // Disconnect returns S_OK even when there is no link left.
    EXPECT_EQ(control->Disconnect(), S_OK);
    EXPECT_FALSE(control->HasEngineLink());
    EXPECT_EQ(control->GetControlEngine(), "Orvik");
    Variant value;
    std::int32_t state = 0;
    EXPECT_EQ(control->ReadVariable("QB0", &value, &state, 0), S_OK);
    // 4 names is two openings of two candidates each: the explicit one and the on-demand one after
    // Disconnect.
    EXPECT_EQ(lookup.names.size(), 4u) << "opened again on demand";
}

TEST_F(Connection, activatedReachesOnlyAnExistingLink)
{
    engine->offersNewer = false;
    Offer(engine);
    control->SetActivated(false);
    ASSERT_EQ(control->OpenEngineLink(), S_OK);
    // Opening the link does not forward an Activated value that was set before the link existed.
    EXPECT_EQ(engine->CountOf("DeactivateAdvise") + engine->CountOf("ActivateAdvise"), 0u);
    control->SetActivated(true);
    EXPECT_TRUE(control->GetActivated());
}

TEST_F(Connection, theBindingMethodsAnswerWithoutBinding)
{
    Offer(engine);
    // The binding methods return fixed codes without binding: not connected, invalid argument for
    // an empty name or null object, and no client site for Connect on an unsited control. The
    // engine is offered only to prove that no lookup happens.
    EXPECT_EQ(control->PropertyChangedObject(control->dispatch(), "Value"), QZ_E_NOTCONNECTED);
    EXPECT_EQ(control->PropertyChangedName("Text1", "Value"), QZ_E_NOTCONNECTED);
    EXPECT_EQ(control->PropertyChangedName("", "Value"), E_INVALIDARG);
    EXPECT_EQ(control->PropertyChangedObject(nullptr, "Value"), E_INVALIDARG);
    EXPECT_EQ(control->Connect(), QZ_E_NOCLIENTSITE);
    EXPECT_EQ(control->ConnectObject(nullptr, Variant()), E_INVALIDARG);
    EXPECT_EQ(control->ConnectName("", Variant("not a table")), E_INVALIDARG);
    EXPECT_TRUE(lookup.names.empty()) << "none of them opens a link";
}

TEST_F(Connection, connectWithEmptyTablesReturnsZeroAndOpensNoLink)
{
    ComPtr<TestSite> site;
    // The sited control runs in Run mode and uses the test's lookup. Its site counts how many
    // times Connect enumerates.
    auto sited = MakeSitedControl(UserMode::Run, &site);
    sited->SetObjectLookup(lookup.Function());
    const int before = site->enumerations;
    EXPECT_EQ(sited->Connect(), S_OK);
    // Connect enumerates the site once. With empty tables it finds nothing to bind, so it opens no
    // link and does not stay busy.
    EXPECT_EQ(site->enumerations, before + 1);
    EXPECT_FALSE(sited->HasEngineLink());
    EXPECT_FALSE(sited->IsConnectBusy());
    EXPECT_TRUE(lookup.names.empty());
}

TEST_F(Connection, mergedNamesKeepTheirHandles)
{
    // Records appear to be matched by property and control name. The second merge replaces the
    // address of Value/Text1 but keeps handles 1 and 101, and appends Level/Text1 at the end.
    control->MergeNames({{"Value", "MW10", "Text1", 1, 101}, {"Value", "MW12", "Text2", 2, 102}});
    control->MergeNames({{"Value", "MW20", "Text1", 3, 103}, {"Level", "QB0", "Text1", 4, 104}});
    const std::vector<link::CBoundItem> expected{{"Value", "MW20", "Text1", 1, 101},
                                                 {"Value", "MW12", "Text2", 2, 102},
                                                 {"Level", "QB0", "Text1", 4, 104}};
    EXPECT_EQ(control->NamesTable(), expected);
    // FindBoundItem searches by the record's last handle. 102 finds Text2, and 103 from the
    // replacing record is not found.
    EXPECT_EQ(control->FindBoundItem(102)->ControlName, "Text2");
    EXPECT_FALSE(control->FindBoundItem(103)) << "the replaced record kept its first handles";
    control->Disconnect();
    EXPECT_EQ(control->NamesTable().size(), 3u) << "kept across Disconnect";
}

// --- automatic connection -------------------------------------------------------------

class AutoConnect : public testing::Test {
protected:
    // The freeze flag is shared by every control, so each test starts and ends with it cleared.
    // Otherwise a release in one test would silence the timers of the next.
    void SetUp() override { link::SetFreezeSeen(false); }
    void TearDown() override { link::SetFreezeSeen(false); }

    // A stream of a run-time control whose own table has an entry.
    static std::vector<std::uint8_t> StreamWithTable(std::int32_t timeout)
    {
        // The source control is saved with the given auto-connect timeout and a one-entry
        // connection table, so loading the stream arms the timer in Run mode.
        auto source = platform::com::makeObject<CQzDataCtrl>();
        source->SetAutoConnectTimeout(timeout);
        binding::CConnectionTable table;
        Variant value;
        EXPECT_EQ(table.Add(binding::CConnection("Level", "QB0", 100, 0.0f)), S_OK);
        EXPECT_EQ(table.Build(value), S_OK);
        EXPECT_EQ(source->SetConnectionTable(value), S_OK);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(source->Save(data, platform::hosting::Dirty::Clear), S_OK);
        return data;
    }

    // A control on a site that counts Connect's enumerations; no freeze events.
    ComPtr<CQzDataCtrl> Sited(UserMode mode)
    {
        auto control = platform::com::makeObject<CQzDataCtrl>();
        // The site is stored in the fixture and replaced on every call. A test that needs an
        // earlier site must copy it first.
        site = platform::com::makeObject<TestSite>(mode, "QzData1");
        (void)control->SetClientSite(site.get());
        return control;
    }

    ComPtr<TestSite> site;
};

TEST_F(AutoConnect, theTimerConnectsOnceAfterARunTimeLoad)
{
    auto control = Sited(UserMode::Run);
    // Loading in Run mode arms the timer but does not connect right away. Connect happens only
    // once the 20 ms timer fires inside the event loop.
    ASSERT_EQ(control->Load(StreamWithTable(20)), S_OK);
    EXPECT_TRUE(control->HasAutoConnectTimer());
    EXPECT_EQ(site->enumerations, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return site->enumerations > 0; }, 2000));
    EXPECT_TRUE(control->AutoConnectDone());
    EXPECT_FALSE(control->HasAutoConnectTimer());

    // A second load after the timer fired does not re-arm it, so the enumeration count stays at 1.
    ASSERT_EQ(control->Load(StreamWithTable(20)), S_OK);
    QTest::qWait(100);
    EXPECT_EQ(site->enumerations, 1) << "once per control";
}

TEST_F(AutoConnect, noTimerAtDesignTimeOrWithoutTablesOrWithoutAutoConnect)
{
    auto designed = Sited(UserMode::Design);
    // A Design-mode site and an InitNew without tables both leave the timer unarmed.
    ASSERT_EQ(designed->Load(StreamWithTable(1)), S_OK);
    EXPECT_FALSE(designed->HasAutoConnectTimer());

    auto empty = Sited(UserMode::Run);
    ASSERT_EQ(empty->InitNew(), S_OK);
    EXPECT_FALSE(empty->HasAutoConnectTimer());

    auto off = Sited(UserMode::Run);
    ASSERT_EQ(off->Load(StreamWithTable(1)), S_OK);
    ASSERT_TRUE(off->HasAutoConnectTimer());
    // Turning AutoConnect off after the timer is armed does not stop it. The timer still runs out
    // and marks the control done, but skips Connect.
    off->SetAutoConnect(false);
    QTest::qWait(100);
    EXPECT_TRUE(off->AutoConnectDone());
    EXPECT_EQ(site->enumerations, 0) << "AutoConnect FALSE: the timer runs out without Connect";
}

TEST_F(AutoConnect, releasedEventsConnectOnceAndSilenceEveryTimer)
{
    auto timed = Sited(UserMode::Run);
    // The first control's site is copied before the second Sited call overwrites the fixture's
    // site.
    const ComPtr<TestSite> timedSite = site;
    ASSERT_EQ(timed->Load(StreamWithTable(50)), S_OK);

    auto control = Sited(UserMode::Run);
    // Freezing alone connects nothing. The first release connects, and later releases do not
    // connect again.
    ASSERT_EQ(control->FreezeEvents(EventFreeze::Frozen), S_OK);
    EXPECT_EQ(site->enumerations, 0) << "a freeze connects nothing";
    ASSERT_EQ(control->FreezeEvents(EventFreeze::Released), S_OK);
    EXPECT_EQ(site->enumerations, 1);
    ASSERT_EQ(control->FreezeEvents(EventFreeze::Frozen), S_OK);
    ASSERT_EQ(control->FreezeEvents(EventFreeze::Released), S_OK);
    EXPECT_EQ(site->enumerations, 1) << "once per control";
    EXPECT_TRUE(link::FreezeSeen());

    // Waiting 200 ms, well past the first control's 50 ms timeout, shows that once any control has
    // seen freeze events, no timer connects.
    QTest::qWait(200);
    EXPECT_EQ(timedSite->enumerations, 0) << "a host with freeze events connects through them only";
}

TEST_F(AutoConnect, freezeEventsAtDesignTimeConnectNothing)
{
    // In Design mode freeze events still set the shared flag, but they neither connect nor mark
    // the control done.
    auto control = Sited(UserMode::Design);
    ASSERT_EQ(control->FreezeEvents(EventFreeze::Frozen), S_OK);
    ASSERT_EQ(control->FreezeEvents(EventFreeze::Released), S_OK);
    EXPECT_EQ(site->enumerations, 0);
    EXPECT_FALSE(control->AutoConnectDone());
    EXPECT_TRUE(link::FreezeSeen());
}

} // namespace
} // namespace varctl::control::test
