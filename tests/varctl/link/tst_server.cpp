// The link over the older engine interface against a scripted engine: item
// states, temporary items, subscriptions, write-back by handle, lists,
// deliveries, answers with arrays shorter than the request, and the statuses
// of exceptions raised inside an operation.
#include "tests/varctl/binding/ScriptedDispatch.h"
#include "tests/varctl/link/LinkFixture.h"

#include "varctl/link/LinkExceptions.h"
#include "varctl/link/Server.h"

#include "varctl/binding/ConnectionTable.h"
#include "varctl/control/Status.h"
#include "varctl/engine/ItemCodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace varctl::link::test {
namespace {

using binding::CConnection;
using binding::CConnectionTable;
using platform::com::ComPtr;
using Report = RecordingOwner::Report;

constexpr HRESULT NotConnected = QZ_E_NOTCONNECTED;
constexpr HRESULT OutOfMemory = QZ_E_OUTOFMEMORY;
constexpr HRESULT Failure = QZ_E_FAILURE;
// SomeNotGood is the success code 1 that the link returns when at least one item of a list or
// subscription is not good.
constexpr std::int32_t Good = QUALITY_GOOD;
constexpr std::int32_t UnknownItem = OPC_E_UNKNOWNITEMID;
constexpr std::int32_t NoRights = OPC_E_BADRIGHTS;
constexpr HRESULT SomeNotGood = 1;

// A failed platform call as an operation returns it.
constexpr HRESULT Ole(HRESULT h) { return hr(static_cast<std::uint32_t>(h) | 0x800A0000u); }

// Every test here runs CServer against the fixture's scripted engine, with IEngineDataSink as the
// callback interface the link hands to the engine.
class Server : public LinkFixture<CServer, IEngineDataSink> {};

// --- item states -------------------------------------------------------------------

struct StateCase {
    const char* name;
    std::int32_t error;
    std::int32_t quality;
    // Whether the scripted engine answers qualities as 16-bit (VT_I2) or 32-bit (VT_I4) integers.
    VARTYPE qualityType;
    HRESULT result; // also the state, except for good quality
    std::int32_t state;
};

// A nonzero item error wins over quality. A 0xC0 quality gives S_OK and Good; any other quality
// becomes both result and state. A VT_I2 quality is sign-extended: -32760 is 0x8008 in 16 bits and
// becomes 0xFFFF8008. A VT_I4 quality such as 0x100C0 keeps its high bits.
const StateCase stateCases[] = {
    {"good", 0, 0xC0, VT_I2, S_OK, Good},
    {"notConnected", 0, 8, VT_I2, 8, 8},
    {"itemErrorWinsOverQuality", UnknownItem, 0xC0, VT_I2, UnknownItem, UnknownItem},
    {"noRights", NoRights, 0, VT_I2, NoRights, NoRights},
    {"wideGood", 0, 0xC0, VT_I4, S_OK, Good},
    {"wideQualityKeepsItsHighBits", 0, 0x100C0, VT_I4, 0x100C0, 0x100C0},
    {"narrowQualityIsSignExtended", 0, -32760, VT_I2, hr(0xFFFF8008), hr(0xFFFF8008)},
};

class ServerStates : public Server, public testing::WithParamInterface<StateCase> {};

TEST_P(ServerStates, readReturnsTheItemsState)
{
    const StateCase& c = GetParam();
    engine->qualityType = c.qualityType;
    // An item entry holds the value, the item error and the quality, in that order.
    engine->items["MW10"] = {Variant(std::int16_t(42)), c.error, c.quality};
    Variant value;
    std::int32_t state = 0;
    EXPECT_EQ(link->Read("MW10", 1000, &value, &state), c.result);
    EXPECT_EQ(state, c.state);
    // The value is checked only when there is no item error. The notConnected case shows that a
    // bad quality still returns the value.
    if (c.error == 0) {
        EXPECT_EQ(value, Variant(std::int16_t(42)));
    }
}

// For each case, a write returns the same result as a read of that item.
TEST_P(ServerStates, writeReturnsTheItemsState)
{
    const StateCase& c = GetParam();
    engine->qualityType = c.qualityType;
    engine->items["MW10"] = {Variant(std::int16_t(0)), c.error, c.quality};
    EXPECT_EQ(link->Write("MW10", 0, Variant(std::int16_t(3))), c.result);
}

// The test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Items, ServerStates, testing::ValuesIn(stateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- temporary items ---------------------------------------------------------------

TEST_F(Server, readCreatesATemporaryItemAndRemovesIt)
{
    Variant value;
    std::int32_t state = 0;
    ASSERT_EQ(link->Read("MW10", 0, &value, &state), S_OK);

    // Read sends handle 0, which asks the engine for a new item. The scripted engine's first
    // handle is 100, and the link removes that item after reading, so none is left behind.
    const auto read = engine->CallsOf("ReadItems");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(TextsOf(read[0].args[0]), std::vector<std::string>{"MW10"});
    EXPECT_EQ(IntsOf(read[0].args[1]), std::vector<std::int32_t>{0}) << "0 asks for a new item";
    EXPECT_EQ(read[0].args[2], Variant(std::int32_t(0)));
    const auto removed = engine->CallsOf("RemoveItems");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(IntsOf(removed[0].args[0]), std::vector<std::int32_t>{100});
    EXPECT_EQ(engine->ItemCount(), 0u);
}

TEST_F(Server, writePassesTheValueAPointerPointsAtAndRemovesItsItem)
{
    Variant target(std::int16_t(7));
    // The value is passed by reference. The engine must receive a VT_I2 copy of the target, and
    // the item created for the write is removed afterwards, as with Read.
    ASSERT_EQ(link->Write("MW10", 0, Variant::byRef(&target)), S_OK);

    const auto written = engine->CallsOf("WriteItems");
    ASSERT_EQ(written.size(), 1u);
    const SafeArray* values = written[0].args[2].array();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->elements()[0].vt(), VT_I2) << "a copy, not the reference";
    EXPECT_EQ(engine->items["MW10"].value, Variant(std::int16_t(7)));
    EXPECT_EQ(engine->CountOf("RemoveItems"), 1u);
    EXPECT_EQ(engine->ItemCount(), 0u);
}

TEST_F(Server, aReadOfASubscribedItemLeavesItInPlace)
{
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    const std::int32_t subscribed = serverHandles[0];
    // ReadItems is scripted to answer with the handle of an already subscribed item. The link then
    // removes nothing, yet still calls RemoveItems with an empty list.
    engine->answers["ReadItems"].handles = Ints({subscribed});

    Variant value;
    std::int32_t state = 0;
    ASSERT_EQ(link->Read("MW10", 0, &value, &state), S_OK);
    const auto removed = engine->CallsOf("RemoveItems");
    ASSERT_EQ(removed.size(), 1u) << "called also when there is nothing to remove";
    EXPECT_TRUE(IntsOf(removed[0].args[0]).empty());
}

// --- subscriptions -------------------------------------------------------------------

TEST_F(Server, subscribeWithoutBindingsCallsNothing)
{
    // An empty table with no client handles is refused with E_INVALIDARG before any engine call or
    // merge.
    EXPECT_EQ(link->Subscribe(nullptr, CConnectionTable(), {}, serverHandles), E_INVALIDARG);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(owner.merges.empty());
}

TEST_F(Server, subscribeHandsEveryBindingToTheEngineLeftOutOnesEmpty)
{
    // A control whose Name property is Text1. That name becomes the ControlName of every merged
    // record.
    auto control = platform::com::makeObject<ScriptedDispatch>();
    control->addProperty("Name", 1, Variant("Text1"));

    // The engine refuses the empty name of the left-out binding.
    EXPECT_EQ(SubscribeThree(control.get()), SomeNotGood);

    // One AdviseItems call covers all three bindings in order. The left-out second binding goes
    // with an empty name and zero client handle, rate and dead band, so the array positions stay
    // aligned with the table.
    const auto advised = engine->CallsOf("AdviseItems");
    ASSERT_EQ(advised.size(), 1u);
    const auto& a = advised[0].args;
    EXPECT_EQ(advised[0].namesType, VT_BYREF | VT_ARRAY | VT_BSTR);
    EXPECT_EQ(TextsOf(a[0]), (std::vector<std::string>{"MW10", "", "MW12"}));
    EXPECT_EQ(IntsOf(a[1]), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(IntsOf(a[2]), (std::vector<std::int32_t>{1, 0, 3}));
    EXPECT_EQ(a[3], Variant(std::int32_t(0)));
    EXPECT_EQ(FloatsOf(a[4]), (std::vector<float>{0.5f, 0.0f, 2.0f}));
    EXPECT_EQ(IntsOf(a[5]), (std::vector<std::int32_t>{100, 0, 250}));
    EXPECT_EQ(a[6].vt(), VT_EMPTY);
    // The first subscription passes the link itself as the callback, with cookie 0.
    EXPECT_EQ(advised[0].callback, Sink());
    EXPECT_EQ(advised[0].cookie, 0);

    // The engine gives 100 and 101 to the two named items, and the left-out one stays 0. The
    // merged records still list the left-out binding with its own variable MW11.
    EXPECT_EQ(serverHandles, (std::vector<std::int32_t>{100, 0, 101}));
    EXPECT_TRUE(owner.reports.empty()) << "a left-out binding is not reported";
    ASSERT_EQ(owner.merges.size(), 1u);
    EXPECT_EQ(owner.merges[0], (std::vector<CBoundItem>{{"Text", "MW10", "Text1", 1, 100},
                                                        {"Caption", "MW11", "Text1", 0, 0},
                                                        {"Left", "MW12", "Text1", 3, 101}}));
}

TEST_F(Server, aRefusedItemIsReportedAndGetsNoHandle)
{
    // The third item is refused. It is reported once with MsgItemRefused, the item error, the
    // control, the property and the variable. The handle returned to the caller is zeroed.
    engine->answers["AdviseItems"].errors = Ints({0, 0, UnknownItem});
    auto control = platform::com::makeObject<ScriptedDispatch>();
    EXPECT_EQ(SubscribeThree(control.get()), SomeNotGood);

    EXPECT_EQ(serverHandles[2], 0);
    ASSERT_EQ(owner.reports.size(), 1u);
    const Report& r = owner.reports[0];
    EXPECT_EQ(r.messageId, MsgItemRefused);
    EXPECT_EQ(r.state, UnknownItem);
    EXPECT_EQ(r.object, control.get());
    EXPECT_EQ(r.property, "Left");
    EXPECT_EQ(r.variable, "MW12");
    EXPECT_EQ(owner.merges[0][2].ServerHandle, 101) << "the record keeps the handle the engine returned";
    EXPECT_EQ(owner.merges[0][0].ControlName, "") << "a control without a name";
}

// A second Subscribe joins the running advise: it passes the nonzero cookie from the first call,
// and the engine still counts one advise.
TEST_F(Server, laterSubscriptionsJoinTheFirstAdvise)
{
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    const auto advised = engine->CallsOf("AdviseItems");
    ASSERT_EQ(advised.size(), 2u);
    EXPECT_NE(advised[1].cookie, 0);
    EXPECT_EQ(advised[1].callback, Sink());
    EXPECT_EQ(engine->AdviseCount(), 1u);
}

TEST_F(Server, aFailedAdviseMergesNothingAndAnswersTheFailure)
{
    // The failed status is returned as is, and the owner still gets exactly one merge, which is
    // empty.
    engine->answers["AdviseItems"].result = RPC_E_DISCONNECTED;
    EXPECT_EQ(SubscribeThree(), RPC_E_DISCONNECTED);
    ASSERT_EQ(owner.merges.size(), 1u);
    EXPECT_TRUE(owner.merges[0].empty());
}

TEST_F(Server, valuesArrivingWhileSubscribingAreDropped)
{
    // The delivery is fired from inside AdviseItems, while Subscribe is still running, and is
    // ignored. The same delivery after Subscribe returns reaches the owner.
    engine->answers["AdviseItems"].during = [this] {
        (void)engine->Deliver(Values({Variant(std::int32_t(9))}), Shorts({0xC0}), Ints({1}));
    };
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    EXPECT_TRUE(owner.values.empty());

    ASSERT_EQ(engine->Deliver(Values({Variant(std::int32_t(9))}), Shorts({0xC0}), Ints({1})), S_OK);
    ASSERT_EQ(owner.values.size(), 1u) << "the flag is down again";
}

TEST_F(Server, detachRemovesTheSubscribedItemsAndEndsTheAdvise)
{
    // Detach removes both named items in one call by their engine handles 100 and 101, leaving out
    // the 0 of the left-out binding. It also ends the advise with its nonzero cookie and lets the
    // engine release the callback.
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    ASSERT_EQ(link.release()->Detach(), S_OK);
    const auto removed = engine->CallsOf("RemoveItems");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(IntsOf(removed[0].args[0]), (std::vector<std::int32_t>{100, 101})) << "by the engine's handles";
    ASSERT_EQ(engine->CountOf("Unadvise"), 1u);
    EXPECT_NE(engine->CallsOf("Unadvise")[0].cookie, 0);
    EXPECT_FALSE(engine->HoldsCallback());
    EXPECT_EQ(engine->ItemCount(), 0u);
}

// --- write-back by handle ---------------------------------------------------------

TEST_F(Server, writeBoundWritesByHandleWithoutName)
{
    Variant target(std::int16_t(7));
    // WriteBound sends an empty name with the engine handle and a VT_I2 copy of the referenced
    // value. It never creates an item, so nothing is removed.
    ASSERT_EQ(link->WriteBound(100, Variant::byRef(&target), nullptr), S_OK);
    const auto written = engine->CallsOf("WriteItems");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(TextsOf(written[0].args[0]), std::vector<std::string>{""});
    EXPECT_EQ(IntsOf(written[0].args[1]), std::vector<std::int32_t>{100});
    EXPECT_EQ(written[0].args[2].array()->elements()[0].vt(), VT_I2);
    EXPECT_EQ(engine->CountOf("RemoveItems"), 0u) << "write-back never removes items";
}

struct BoundWriteCase {
    const char* name;
    VARTYPE qualityType;
    std::int32_t quality;
    // Whether the quality must raise a StateError report.
    bool reported;
    HRESULT state;
};

// For bound writes only the low 16 bits of the quality count, read as signed, unlike Read, which
// keeps all the bits. 0x100C0 reduces to 0xC0 and is good; 0x12348008 reduces to 0x8008 and is
// reported as 0xFFFF8008.
const BoundWriteCase boundWriteCases[] = {
    {"good", VT_I2, 0xC0, false, 0},
    {"notConnected", VT_I2, 8, true, 8},
    {"onlyTheLow16BitsCount", VT_I4, 0x100C0, false, 0},
    {"low16BitsSignExtended", VT_I4, 0x12348008, true, hr(0xFFFF8008)},
};

class ServerBoundWrites : public Server, public testing::WithParamInterface<BoundWriteCase> {};

TEST_P(ServerBoundWrites, aBadQualityIsReportedWithTheNamesTableRecord)
{
    const BoundWriteCase& c = GetParam();
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    // The report's control name comes from the owner's names-table record, which is changed here
    // after subscribing and so is read at write time.
    owner.names[2].ControlName = "Slider";
    engine->qualityType = c.qualityType;
    engine->items["MW12"].quality = c.quality;

    // WriteBound returns S_OK whatever the quality; a bad quality shows only as a report.
    EXPECT_EQ(link->WriteBound(serverHandles[2], Variant(std::int16_t(1)), nullptr), S_OK);
    if (!c.reported) {
        EXPECT_TRUE(owner.reports.empty());
        return;
    }
    ASSERT_EQ(owner.reports.size(), 1u);
    const Report& r = owner.reports[0];
    EXPECT_EQ(r.kind, Report::Kind::StateError);
    EXPECT_EQ(r.messageId, MsgBoundWriteFailed);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.controlName, "Slider");
    EXPECT_EQ(r.property, "Left");
    EXPECT_EQ(r.variable, "MW12");
}

INSTANTIATE_TEST_SUITE_P(Qualities, ServerBoundWrites, testing::ValuesIn(boundWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Server, writeBoundStoresOnlyANonZeroItemError)
{
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    // itemError is written only when the engine's item error is nonzero. With error 0 the caller's
    // 77 survives; with NoRights it is replaced.
    std::int32_t itemError = 77;
    ASSERT_EQ(link->WriteBound(serverHandles[0], Variant(std::int16_t(1)), &itemError), S_OK);
    EXPECT_EQ(itemError, 77);

    engine->answers["WriteItems"].errors = Ints({NoRights});
    ASSERT_EQ(link->WriteBound(serverHandles[0], Variant(std::int16_t(1)), &itemError), S_OK);
    EXPECT_EQ(itemError, NoRights);
}

TEST_F(Server, writeBoundOfAnUnnamedHandleReportsNothingAndFailuresComeBack)
{
    // Handle 0 belongs to no subscribed binding, and the write still returns S_OK with no report.
    // A failed WriteItems call returns its own status.
    ASSERT_EQ(link->WriteBound(0, Variant(std::int16_t(1)), nullptr), S_OK);
    EXPECT_TRUE(owner.reports.empty());

    engine->answers["WriteItems"].result = RPC_E_DISCONNECTED;
    EXPECT_EQ(link->WriteBound(100, Variant(std::int16_t(1)), nullptr), RPC_E_DISCONNECTED);
}

// --- lists ---------------------------------------------------------------------------

TEST_F(Server, listsTakeOnlyOneDimensionalTextArrays)
{
    // ReadMulti and WriteMulti both refuse each of these with E_INVALIDARG before calling the
    // engine, and leave the caller's states at 5.
    const struct {
        const char* name;
        Variant names;
    } refused[] = {
        {"variants", Values({Variant("MW10")})},
        {"oneName", Variant("MW10")},
        {"twoDimensions", Variant(SafeArray::matrix(VT_BSTR, {0, 2}, {0, 2}))},
        {"numbers", Ints({1})},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Variant values, states(std::int32_t(5));
        EXPECT_EQ(link->ReadMulti(c.names, &values, &states), E_INVALIDARG);
        EXPECT_EQ(link->WriteMulti(c.names, Values({Variant(std::int32_t(1))}), &states), E_INVALIDARG);
        EXPECT_EQ(states, Variant(std::int32_t(5)));
    }
    EXPECT_TRUE(engine->calls.empty());

    // A BSTR array passed by reference is accepted.
    SafeArray byRef = *Bstrs({"MW10"}).array();
    Variant values, states;
    EXPECT_EQ(link->ReadMulti(Variant::byRefArray(&byRef, VT_BSTR), &values, &states), S_OK);
}

TEST_F(Server, listStatesKeepTheNamesBoundsAndOnlyReadsCountThem)
{
    // XX is refused by the engine, so it gets no handle. RemoveItems later receives 100, 0, 101,
    // with 0 in XX's slot.
    engine->items["XX"].error = UnknownItem;
    const Variant names = Bstrs({"MW10", "XX", "MW12"}, 1);

    Variant values, states;
    // ReadMulti counts bad states and returns SomeNotGood. Both the states and the handle array
    // sent to the engine keep the names' lower bound of 1.
    EXPECT_EQ(link->ReadMulti(names, &values, &states), SomeNotGood);
    EXPECT_EQ(states.vt(), VT_ARRAY | VT_I4);
    EXPECT_EQ(LowerOf(states), 1);
    EXPECT_EQ(IntsOf(states), (std::vector<std::int32_t>{Good, UnknownItem, Good}));
    const auto read = engine->CallsOf("ReadItems");
    EXPECT_EQ(LowerOf(read[0].args[1]), 1) << "handles with the names' bounds";
    EXPECT_EQ(IntsOf(read[0].args[1]), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(IntsOf(engine->CallsOf("RemoveItems")[0].args[0]), (std::vector<std::int32_t>{100, 0, 101}));

    Variant written;
    // WriteMulti reports the same per-item states but does not fold them into its result.
    EXPECT_EQ(link->WriteMulti(
                  names,
                  Values({Variant(std::int16_t(1)), Variant(std::int16_t(2)), Variant(std::int16_t(3))}, 1),
                  &written),
              S_OK)
        << "a write answers the engine's result whatever the states";
    EXPECT_EQ(IntsOf(written), (std::vector<std::int32_t>{Good, UnknownItem, Good}));
    EXPECT_EQ(engine->items["MW12"].value, Variant(std::int16_t(3)));
}

TEST_F(Server, aFailedListReadLeavesTheStatesAlone)
{
    // When ReadItems itself fails, its status is returned and states is left untouched.
    engine->answers["ReadItems"].result = RPC_E_DISCONNECTED;
    Variant values, states(std::int32_t(5));
    EXPECT_EQ(link->ReadMulti(Bstrs({"MW10"}), &values, &states), RPC_E_DISCONNECTED);
    EXPECT_EQ(states, Variant(std::int32_t(5)));
}

// --- deliveries ------------------------------------------------------------------

TEST_F(Server, deliveriesPassEachValueWithItsQuality)
{
    // Each delivered element reaches the owner with its client handle and with its quality as
    // state. Both 16-bit and 32-bit quality arrays are accepted, and a 32-bit quality keeps its
    // high bits.
    const struct {
        const char* name;
        Variant qualities;
        std::vector<std::int32_t> states;
    } cases[] = {
        {"narrow", Shorts({0xC0, 0x40}), {0xC0, 0x40}},
        {"wide", Qualities(VT_I4, {0x100C0, 0xC0}), {0x100C0, 0xC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.values.clear();
        IEngineDataSink* sink = Sink();
        ASSERT_EQ(
            sink->OnDataChange(Values({Variant(std::int32_t(1)), Variant("two")}), c.qualities, Ints({5, 6})),
            S_OK);
        ASSERT_EQ(owner.values.size(), 2u);
        EXPECT_EQ(owner.values[0].clientHandle, 5);
        EXPECT_EQ(owner.values[0].value, Variant(std::int32_t(1)));
        EXPECT_EQ(owner.values[0].state, c.states[0]);
        EXPECT_EQ(owner.values[1].clientHandle, 6);
        EXPECT_EQ(owner.values[1].value, Variant("two"));
        EXPECT_EQ(owner.values[1].state, c.states[1]);
    }
}

TEST_F(Server, aNotConnectedQualityReportsTheLostConnectionOnceAndDeliversNothing)
{
    IEngineDataSink* sink = Sink();
    // A single quality of 8 anywhere in a delivery drops the whole delivery. It raises one
    // MsgConnectionError report against the link itself, with ConnectionLostState and an empty
    // property and variable.
    ASSERT_EQ(sink->OnDataChange(
                  Values({Variant(std::int32_t(1)), Variant(std::int32_t(2)), Variant(std::int32_t(3))}),
                  Shorts({0xC0, 8, 0xC0}), Ints({1, 2, 3})),
              S_OK);
    EXPECT_TRUE(owner.values.empty());
    ASSERT_EQ(owner.reports.size(), 1u);
    const Report& r = owner.reports[0];
    EXPECT_EQ(r.messageId, MsgConnectionError);
    EXPECT_EQ(r.state, ConnectionLostState);
    EXPECT_EQ(r.object, LinkDispatch());
    EXPECT_EQ(r.property, "");
    EXPECT_EQ(r.variable, "");
}

// --- answers shorter than the request ------------------------------------------------

TEST_F(Server, aReadWithoutAnswerForItsItemGivesNoValue)
{
    // In each case the answer lacks the read item's entry in one of its arrays, and an absent
    // errors array counts as missing. Read then returns E_FAIL as both result and state and leaves
    // the value alone.
    const struct {
        const char* name;
        std::function<void(ScriptedEngine::Answer&)> shorten;
    } cases[] = {
        {"noValues", [](ScriptedEngine::Answer& a) { a.values = Variant(SafeArray::vector(VT_VARIANT, 0)); }},
        {"noErrors", [](ScriptedEngine::Answer& a) { a.errors = Variant(); }},
        {"noQualities",
         [](ScriptedEngine::Answer& a) { a.qualities = Variant(SafeArray::vector(VT_I2, 0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->answers.clear();
        c.shorten(engine->answers["ReadItems"]);
        Variant value("untouched");
        std::int32_t state = 0;
        EXPECT_EQ(link->Read("MW10", 0, &value, &state), E_FAIL);
        EXPECT_EQ(state, E_FAIL);
        EXPECT_EQ(value, Variant("untouched"));
    }
    EXPECT_EQ(engine->CountOf("RemoveItems"), 3u) << "temporary items go all the same";
}

TEST_F(Server, listItemsBeyondTheAnswerAreNotGood)
{
    // Three names but only two qualities: the third item gets E_FAIL, which makes the list not
    // good.
    engine->answers["ReadItems"].qualities = Shorts({0xC0, 0xC0});
    Variant values, states;
    EXPECT_EQ(link->ReadMulti(Bstrs({"MW10", "MW11", "MW12"}), &values, &states), SomeNotGood);
    EXPECT_EQ(IntsOf(states), (std::vector<std::int32_t>{Good, Good, E_FAIL}));
}

TEST_F(Server, subscribeReadsOnlyTheErrorsAndHandlesTheEngineGave)
{
    // With one error for three items, only the first gets its handle 100 and a merged record. The
    // caller's -1 placeholders for the rest stay, and the result is S_OK because no answered item
    // failed.
    engine->answers["AdviseItems"].errors = Ints({0});
    serverHandles = {-1, -1, -1};
    EXPECT_EQ(SubscribeThree(), S_OK);
    EXPECT_EQ(serverHandles, (std::vector<std::int32_t>{100, -1, -1}))
        << "nothing stored for unanswered items";
    ASSERT_EQ(owner.merges.size(), 1u);
    EXPECT_EQ(owner.merges[0].size(), 1u);
}

TEST_F(Server, deliveriesStopAtTheShortestArray)
{
    IEngineDataSink* sink = Sink();
    // Values counted from 1, handles from 0: element i is item i in both.
    ASSERT_EQ(sink->OnDataChange(Values({Variant(std::int32_t(1)), Variant(std::int32_t(2))}, 1),
                                 Shorts({0xC0, 0xC0}), Ints({5})),
              S_OK);
    // Two values and two qualities but only one handle give exactly one delivery.
    ASSERT_EQ(owner.values.size(), 1u);
    EXPECT_EQ(owner.values[0].clientHandle, 5);
    EXPECT_EQ(owner.values[0].value, Variant(std::int32_t(1)));

    owner.values.clear();
    // A missing qualities array counts as empty, so nothing is delivered.
    ASSERT_EQ(sink->OnDataChange(Values({Variant(std::int32_t(1))}), Variant(), Ints({5})), S_OK);
    EXPECT_TRUE(owner.values.empty()) << "no qualities, no values";
}

TEST_F(Server, aBoundWriteWithoutQualityReportsNothing)
{
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    // With no qualities in the write answer, the bound write has nothing to judge and reports
    // nothing.
    engine->answers["WriteItems"].qualities = Variant();
    EXPECT_EQ(link->WriteBound(serverHandles[0], Variant(std::int16_t(1)), nullptr), S_OK);
    EXPECT_TRUE(owner.reports.empty());
}

// --- exceptions inside an operation ------------------------------------------------

struct OperationException {
    const char* name;
    const char* engineMethod; // where the exception is raised
    // Runs one operation on the fixture's link and returns its status.
    std::function<HRESULT(IEngineLink&)> operation;
    // Installed as the engine method's during hook, so it throws inside that engine call.
    std::function<void()> raise;
    HRESULT status;
};

HRESULT ReadOne(IEngineLink& l)
{
    Variant v;
    std::int32_t s = 0;
    return l.Read("MW10", 0, &v, &s);
}

HRESULT ReadList(IEngineLink& l)
{
    Variant v, s;
    return l.ReadMulti(Bstrs({"MW10"}), &v, &s);
}

HRESULT WriteList(IEngineLink& l)
{
    Variant s;
    return l.WriteMulti(Bstrs({"MW10"}), Values({Variant(std::int32_t(1))}), &s);
}

// Subscribes one binding of MW10 with client handle 1.
HRESULT SubscribeOne(IEngineLink& l)
{
    std::vector<std::int32_t> handles;
    CConnectionTable t;
    (void)t.Add(CConnection("Text", "MW10", 100, 0.0f));
    return l.Subscribe(nullptr, t, {1}, handles);
}

const auto raiseOle = [] { throw OleException(E_ACCESSDENIED); };
const auto raiseMemory = [] { throw std::bad_alloc(); };
const auto raiseAutomation = [] { throw AutomationException(3, "no"); };
const auto raiseForeign = [] { throw std::runtime_error("foreign"); };

// In every row an OleException becomes Ole of its code. std::bad_alloc becomes OutOfMemory in
// ReadMulti and WriteMulti but Failure in Read, WriteBound and Subscribe. AutomationException and
// std::runtime_error become Failure.
const OperationException operationExceptions[] = {
    {"readOle", "ReadItems", ReadOne, raiseOle, Ole(E_ACCESSDENIED)},
    {"readMemory", "ReadItems", ReadOne, raiseMemory, Failure},
    {"readForeign", "ReadItems", ReadOne, raiseForeign, Failure},
    {"writeBoundMemory", "WriteItems", [](IEngineLink& l) { return l.WriteBound(100, Variant(), nullptr); },
     raiseMemory, Failure},
    {"subscribeOle", "AdviseItems", SubscribeOne, raiseOle, Ole(E_ACCESSDENIED)},
    {"subscribeMemory", "AdviseItems", SubscribeOne, raiseMemory, Failure},
    {"readListMemory", "ReadItems", ReadList, raiseMemory, OutOfMemory},
    {"readListAutomation", "ReadItems", ReadList, raiseAutomation, Failure},
    {"writeListOle", "WriteItems", WriteList, raiseOle, Ole(E_ACCESSDENIED)},
    {"writeListMemory", "WriteItems", WriteList, raiseMemory, OutOfMemory},
};

class ServerExceptions : public Server, public testing::WithParamInterface<OperationException> {};

TEST_P(ServerExceptions, becomeTheOperationsResult)
{
    const OperationException& c = GetParam();
    // The exception passes up through the link operation, which must turn it into the expected
    // status.
    engine->answers[c.engineMethod].during = c.raise;
    EXPECT_EQ(c.operation(*link), c.status);
}

INSTANTIATE_TEST_SUITE_P(Operations, ServerExceptions, testing::ValuesIn(operationExceptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Server, anExceptionInSubscribeStillMergesAndLowersTheFlag)
{
    // Refusing the first item triggers a report, and the report callback throws. Subscribe still
    // merges, returns Failure and lowers its during-subscribe flag, so a later delivery gets
    // through.
    engine->answers["AdviseItems"].errors = Ints({UnknownItem, 0, 0});
    owner.onReport = raiseMemory;
    EXPECT_EQ(SubscribeThree(), Failure);
    ASSERT_EQ(owner.merges.size(), 1u);

    owner.onReport = nullptr;
    ASSERT_EQ(engine->Deliver(Values({Variant(std::int32_t(9))}), Shorts({0xC0}), Ints({1})), S_OK);
    EXPECT_EQ(owner.values.size(), 1u);
}

TEST_F(Server, activationExceptionsAreMemoryStatuses)
{
    ASSERT_EQ(SubscribeThree(), SomeNotGood);
    // An exception thrown while the advise is being activated makes Activate return OutOfMemory.
    engine->answers["ActivateAdvise"].during = raiseMemory;
    EXPECT_EQ(link->Activate(), OutOfMemory);
}

} // namespace
} // namespace varctl::link::test
