// The link over the newer engine interface against a scripted engine: item
// states, reads and writes by name without items, the two-call
// subscription, write-back by handle, lists, deliveries and answers with
// arrays shorter than the request or none at all.
#include "tests/varctl/binding/ScriptedDispatch.h"
#include "tests/varctl/link/LinkFixture.h"

#include "varctl/link/LinkExceptions.h"
#include "varctl/link/ServVar2.h"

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

// Short names for the codes the cases expect. SomeRefused is the status a subscription answers
// when the advise refused at least one item, as anItemRefusedAtTheAdviseIsReported shows.
constexpr HRESULT Failure = QZ_E_FAILURE;
constexpr std::int32_t Good = QUALITY_GOOD;
constexpr std::int32_t OutOfRange = OPC_E_RANGE;
constexpr std::int32_t UnknownItem = OPC_E_UNKNOWNITEMID;
constexpr HRESULT SomeRefused = 1;

// Arguments the link leaves out reach the scripted engine as missing variants, which this checks.
// An empty variant is not missing: the list tests check for VT_EMPTY instead.
bool IsMissing(const Variant& v) { return v.isMissing(); }

// Runs every test against a CServVar2 link whose sink is of the IEngineDataSink2 kind; Sink() is
// the object the first advise must carry.
class ServVar2 : public LinkFixture<CServVar2, IEngineDataSink2> {
protected:
    // An engine that does not mind the zero handles of left-out bindings.
    void AcceptEveryAdvisedItem() { engine->answers["AdviseItems"].errors = Ints({0, 0, 0}); }
};

// --- reads and writes by name ---------------------------------------------------

struct ReadCase {
    // error is the item error the engine answers, quality and qualityType how it reports the
    // item's quality, and state what the link must hand back.
    const char* name;
    std::int32_t error;
    std::int32_t quality;
    VARTYPE qualityType;
    std::int32_t state;
};

// An item error does not change the answer: the state follows the quality alone. 0x100C0 sent as
// VT_I4 still gives Good, because only its low 16 bits are taken, and those are 0xC0, the quality
// of the good row.
const ReadCase readCases[] = {
    {"good", 0, 0xC0, VT_I2, Good},
    {"uncertain", 0, 0x40, VT_I2, OutOfRange},
    {"notConnected", 0, 8, VT_I2, OutOfRange},
    {"itemErrorDoesNotEnter", UnknownItem, 0xC0, VT_I2, Good},
    {"qualityReadAs16Bits", 0, 0x100C0, VT_I4, Good},
};

class ServVar2Reads : public ServVar2, public testing::WithParamInterface<ReadCase> {};

// Each case leaves 42 in the item, so the value must come back whatever the quality or item error;
// only the state differs.
TEST_P(ServVar2Reads, answerOkWithTheStateOfTheQuality)
{
    const ReadCase& c = GetParam();
    engine->qualityType = c.qualityType;
    engine->items["MW10"] = {Variant(std::int16_t(42)), 0, c.quality};
    engine->answers["ReadItems"].errors = Ints({c.error});

    Variant value;
    std::int32_t state = 0;
    EXPECT_EQ(link->Read("MW10", 0, &value, &state), S_OK);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(value, Variant(std::int16_t(42)));
}

INSTANTIATE_TEST_SUITE_P(Items, ServVar2Reads, testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServVar2, readGoesByNameWithoutItems)
{
    Variant value;
    std::int32_t state = 0;
    ASSERT_EQ(link->Read("MW10", 0, &value, &state), S_OK);
    // One ReadItems of interface version 2: the name alone in the first argument, the handles
    // argument missing and 0 as the third, with no items created or removed around it.
    const auto read = engine->CallsOf("ReadItems");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].interfaceVersion, 2);
    EXPECT_EQ(TextsOf(read[0].args[0]), std::vector<std::string>{"MW10"});
    EXPECT_TRUE(IsMissing(read[0].args[1]));
    EXPECT_EQ(read[0].args[2], Variant(std::int32_t(0)));
    EXPECT_EQ(engine->CountOf("RemoveItems") + engine->CountOf("CreateItems"), 0u);
}

TEST_F(ServVar2, readWantsBothOutputsAndPassesFailuresOn)
{
    Variant value;
    std::int32_t state = 0;
    // A null output is refused before the engine is called, so no call is recorded.
    EXPECT_EQ(link->Read("MW10", 0, nullptr, &state), E_INVALIDARG);
    EXPECT_EQ(link->Read("MW10", 0, &value, nullptr), E_INVALIDARG);
    EXPECT_TRUE(engine->calls.empty());

    // A failing ReadItems is answered as it is, and the state keeps the caller's 5.
    engine->answers["ReadItems"].result = RPC_E_DISCONNECTED;
    state = 5;
    EXPECT_EQ(link->Read("MW10", 0, &value, &state), RPC_E_DISCONNECTED);
    EXPECT_EQ(state, 5);
}

TEST_F(ServVar2, aReadWithoutOutputsLeavesTheValueAndIsNotGood)
{
    // No values and an empty quality array: the caller's value is left in place, and the state is
    // OutOfRange because no quality covers the item.
    engine->answers["ReadItems"].values = Variant();
    engine->answers["ReadItems"].qualities = Variant(SafeArray::vector(VT_I2, 0));
    Variant value("untouched");
    std::int32_t state = 0;
    EXPECT_EQ(link->Read("MW10", 0, &value, &state), S_OK);
    EXPECT_EQ(value, Variant("untouched"));
    EXPECT_EQ(state, OutOfRange);
}

struct WriteCase {
    const char* name;
    std::optional<Variant> errors;
    HRESULT result;
};

TEST_F(ServVar2, writeAnswersTheFirstNegativeItemError)
{
    // By name and by handle the rule is the same: a negative item error becomes the result, while
    // a positive one such as 5 or a missing error array gives S_OK.
    const WriteCase cases[] = {
        {"accepted", Ints({0}), S_OK},
        {"unknownItem", Ints({UnknownItem}), UnknownItem},
        {"positiveIsNoError", Ints({5}), S_OK},
        {"noErrors", Variant(), S_OK},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine->answers["WriteItems"].errors = c.errors;
        EXPECT_EQ(link->Write("MW10", 0, Variant(std::int16_t(1))), c.result);
        // WriteBound accepts a null item-error pointer.
        EXPECT_EQ(link->WriteBound(100, Variant(std::int16_t(1)), nullptr), c.result);
    }
}

TEST_F(ServVar2, writesPassTheCallersValueAsItIs)
{
    Variant target(std::int16_t(7));
    std::int32_t itemError = 77;
    engine->answers["WriteItems"].errors = Ints({UnknownItem});
    // The value is a reference variant; the loop below checks that the element the engine receives
    // is still of type VT_BYREF | VT_VARIANT.
    ASSERT_EQ(link->Write("MW10", 0, Variant::byRef(&target)), UnknownItem);
    ASSERT_EQ(link->WriteBound(100, Variant::byRef(&target), &itemError), UnknownItem);
    EXPECT_EQ(itemError, 77) << "the item error is not written";
    EXPECT_TRUE(owner.reports.empty());

    const auto written = engine->CallsOf("WriteItems");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(TextsOf(written[0].args[0]), std::vector<std::string>{"MW10"});
    EXPECT_TRUE(IsMissing(written[0].args[1]));
    // WriteBound sends the handle 100 in the second argument and leaves the names missing, the
    // reverse of Write.
    EXPECT_TRUE(IsMissing(written[1].args[0]));
    EXPECT_EQ(IntsOf(written[1].args[1]), std::vector<std::int32_t>{100});
    for (const auto& call : written)
        EXPECT_EQ(call.args[2].array()->elements()[0].vt(), VT_BYREF | VT_VARIANT);
}

// --- subscriptions -------------------------------------------------------------------

TEST_F(ServVar2, subscribeCreatesItemsThenAdvisesThem)
{
    AcceptEveryAdvisedItem();
    auto control = platform::com::makeObject<ScriptedDispatch>();
    control->addProperty("Name", 1, Variant("Text1"));
    // SubscribeThree binds Text to MW10, Caption to MW11 and Left to MW12; the middle binding is
    // left out, as its empty name and zero handles below show.
    EXPECT_EQ(SubscribeThree(control.get()), S_OK);

    // Exactly two calls, CreateItems then AdviseItems, in that order.
    ASSERT_EQ(engine->calls.size(), 2u);
    const auto& created = engine->calls[0];
    EXPECT_EQ(created.method, "CreateItems");
    EXPECT_EQ(IntsOf(created.args[0]), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(TextsOf(created.args[1]), (std::vector<std::string>{"MW10", "", "MW12"}));

    const auto& advised = engine->calls[1];
    EXPECT_EQ(advised.method, "AdviseItems");
    const auto& a = advised.args;
    EXPECT_TRUE(IsMissing(a[0]));
    EXPECT_EQ(IntsOf(a[1]), (std::vector<std::int32_t>{100, 0, 101}));
    EXPECT_EQ(IntsOf(a[2]), (std::vector<std::int32_t>{1, 0, 3}));
    // a[4] and a[5] carry one entry per binding, with zeros for the left-out one; the third
    // argument is a plain 0.
    EXPECT_EQ(a[3], Variant(std::int32_t(0)));
    EXPECT_EQ(FloatsOf(a[4]), (std::vector<float>{0.5f, 0.0f, 2.0f}));
    EXPECT_EQ(IntsOf(a[5]), (std::vector<std::int32_t>{100, 0, 250}));
    EXPECT_TRUE(IsMissing(a[6]));
    // The first advise carries the link's sink and a zero cookie.
    EXPECT_EQ(advised.callback, Sink());
    EXPECT_EQ(advised.cookie, 0);

    // The handles the link hands out: the engine's 100 and 101, and 0 where the binding was left
    // out.
    EXPECT_EQ(serverHandles, (std::vector<std::int32_t>{100, 0, 101}));
    ASSERT_EQ(owner.merges.size(), 1u);
    // One merge holding all three records; each takes Text1 from the control's Name property, and
    // the left-out one keeps its variable with both handles 0.
    EXPECT_EQ(owner.merges[0], (std::vector<CBoundItem>{{"Text", "MW10", "Text1", 1, 100},
                                                        {"Caption", "MW11", "Text1", 0, 0},
                                                        {"Left", "MW12", "Text1", 3, 101}}));
}

// A second subscription advises without a sink and with the nonzero cookie of the first, so the
// engine holds one advise.
TEST_F(ServVar2, theCallbackGoesWithTheFirstAdviseOnly)
{
    AcceptEveryAdvisedItem();
    ASSERT_EQ(SubscribeThree(), S_OK);
    ASSERT_EQ(SubscribeThree(), S_OK);
    const auto advised = engine->CallsOf("AdviseItems");
    ASSERT_EQ(advised.size(), 2u);
    EXPECT_EQ(advised[1].callback, nullptr);
    EXPECT_NE(advised[1].cookie, 0);
    EXPECT_EQ(engine->AdviseCount(), 1u);
}

// MW12 refused by CreateItems is advised with zero server and client handles and gets output
// handle 0; it makes no report and leaves the result S_OK.
TEST_F(ServVar2, anItemRefusedAtCreationIsNeitherAdvisedNorCountedAsRefused)
{
    AcceptEveryAdvisedItem();
    engine->items["MW12"].error = UnknownItem;
    EXPECT_EQ(SubscribeThree(), S_OK);
    EXPECT_EQ(IntsOf(engine->CallsOf("AdviseItems")[0].args[1]), (std::vector<std::int32_t>{100, 0, 0}));
    EXPECT_EQ(IntsOf(engine->CallsOf("AdviseItems")[0].args[2]), (std::vector<std::int32_t>{1, 0, 0}));
    EXPECT_EQ(serverHandles[2], 0);
    EXPECT_TRUE(owner.reports.empty());
}

TEST_F(ServVar2, anItemRefusedAtTheAdviseIsReported)
{
    // Refusal at the advise alone yields a MsgItemRefused report that names the control, the
    // property and the variable, with the item error as its state.
    engine->answers["AdviseItems"].errors = Ints({0, 0, UnknownItem});
    auto control = platform::com::makeObject<ScriptedDispatch>();
    EXPECT_EQ(SubscribeThree(control.get()), SomeRefused);
    EXPECT_EQ(serverHandles, (std::vector<std::int32_t>{100, 0, 0}));
    ASSERT_EQ(owner.reports.size(), 1u);
    const Report& r = owner.reports[0];
    EXPECT_EQ(r.messageId, MsgItemRefused);
    EXPECT_EQ(r.state, UnknownItem);
    EXPECT_EQ(r.object, control.get());
    EXPECT_EQ(r.property, "Left");
    EXPECT_EQ(r.variable, "MW12");
    EXPECT_EQ(owner.merges[0][2].ServerHandle, 0) << "the record holds the link's output";
}

TEST_F(ServVar2, failuresOfEitherCallComeBack)
{
    // A failed CreateItems stops before the advise and merges nothing.
    engine->answers["CreateItems"].result = RPC_E_DISCONNECTED;
    EXPECT_EQ(SubscribeThree(), RPC_E_DISCONNECTED);
    EXPECT_EQ(engine->CountOf("AdviseItems"), 0u);
    EXPECT_TRUE(owner.merges.empty());

    // Clears every scripted answer, so only the advise fails in the second half.
    engine->answers.clear();
    engine->answers["AdviseItems"].result = E_INVALIDARG;
    // A failed AdviseItems still calls the merge, but with an empty list.
    EXPECT_EQ(SubscribeThree(), E_INVALIDARG);
    ASSERT_EQ(owner.merges.size(), 1u);
    EXPECT_TRUE(owner.merges[0].empty());
}

// Without error arrays every item counts as accepted, so all three records merge.
TEST_F(ServVar2, withoutItemErrorsEveryItemCounts)
{
    engine->answers["CreateItems"].errors = Variant();
    engine->answers["AdviseItems"].errors = Variant();
    EXPECT_EQ(SubscribeThree(), S_OK);
    EXPECT_EQ(serverHandles, (std::vector<std::int32_t>{100, 0, 101}));
    ASSERT_EQ(owner.merges.size(), 1u);
    EXPECT_EQ(owner.merges[0].size(), 3u);
}

TEST_F(ServVar2, shortItemErrorsCoverOnlyTheirItems)
{
    // An advise error array of one element: only the first record merges, and the two items beyond
    // it do not.
    engine->answers["AdviseItems"].errors = Ints({0});
    EXPECT_EQ(SubscribeThree(), S_OK);
    ASSERT_EQ(owner.merges.size(), 1u);
    EXPECT_EQ(owner.merges[0].size(), 1u);
}

TEST_F(ServVar2, valuesArrivingWhileSubscribingAreDelivered)
{
    AcceptEveryAdvisedItem();
    // during runs inside the scripted AdviseItems call; a delivery for client handle 1 made there,
    // before the advise returns, must still reach the owner.
    engine->answers["AdviseItems"].during = [this] {
        (void)engine->Deliver2(Values({Variant(std::int32_t(9))}), Ints({1}), Shorts({0xC0}));
    };
    ASSERT_EQ(SubscribeThree(), S_OK);
    ASSERT_EQ(owner.values.size(), 1u);
    EXPECT_EQ(owner.values[0].value, Variant(std::int32_t(9)));
}

TEST_F(ServVar2, detachEndsTheAdviseAndLeavesTheItems)
{
    AcceptEveryAdvisedItem();
    ASSERT_EQ(SubscribeThree(), S_OK);
    // Detach ends the advise and lets go of the sink, but removes nothing: the engine still counts
    // two items.
    ASSERT_EQ(link.release()->Detach(), S_OK);
    EXPECT_EQ(engine->CountOf("Unadvise"), 1u);
    EXPECT_EQ(engine->CountOf("RemoveItems"), 0u);
    EXPECT_EQ(engine->ItemCount(), 2u);
    EXPECT_FALSE(engine->HoldsCallback());
}

// --- lists ---------------------------------------------------------------------------

TEST_F(ServVar2, listReadsTakeAnyArrayWithTheTextBitInItsType)
{
    Variant values, states;
    // A VARIANT array of names goes to the engine with its own type, and the handles argument is
    // empty rather than missing.
    EXPECT_EQ(link->ReadMulti(Values({Variant("MW10")}), &values, &states), S_OK);
    EXPECT_EQ(engine->CallsOf("ReadItems")[0].namesType, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(engine->CallsOf("ReadItems")[0].args[1].vt(), VT_EMPTY);

    const struct {
        const char* name;
        Variant names;
        HRESULT read;
        HRESULT write;
    } refused[] = {
        {"numbers", Ints({1}), E_INVALIDARG, E_FAIL},
        {"oneName", Variant("MW10"), E_INVALIDARG, E_FAIL},
        {"twoDimensions", Variant(SafeArray::matrix(VT_BSTR, {0, 2}, {0, 2})), E_INVALIDARG, E_INVALIDARG},
    };
    // ReadMulti refuses numbers and a single name with E_INVALIDARG, WriteMulti with E_FAIL; a
    // two-dimensional array gives E_INVALIDARG to both. No refusal touches the states.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        states = Variant(std::int32_t(5));
        EXPECT_EQ(link->ReadMulti(c.names, &values, &states), c.read);
        EXPECT_EQ(link->WriteMulti(c.names, Values({Variant(std::int32_t(1))}), &states), c.write);
        EXPECT_EQ(states, Variant(std::int32_t(5)));
    }
}

TEST_F(ServVar2, listReadStatesKeepTheNamesBoundsAndFollowTheQualities)
{
    engine->qualityType = VT_I4;
    engine->items["MW11"].quality = 0x40;
    engine->items["MW12"].quality = 0x100C0;
    Variant values, states;
    // The names start at bound 1, and the states must start there too.
    EXPECT_EQ(link->ReadMulti(Bstrs({"MW10", "MW11", "MW12"}, 1), &values, &states), S_OK);
    EXPECT_EQ(states.vt(), VT_ARRAY | VT_I4);
    EXPECT_EQ(LowerOf(states), 1);
    // Unlike the single read and the deliveries, a VT_I4 quality of 0x100C0 here is not Good.
    EXPECT_EQ(IntsOf(states), (std::vector<std::int32_t>{Good, OutOfRange, OutOfRange}))
        << "32-bit qualities are read whole";
}

TEST_F(ServVar2, listItemsBeyondTheQualitiesAreNotGood)
{
    // One quality for two names: the second item has none and counts as OutOfRange.
    engine->answers["ReadItems"].qualities = Shorts({0xC0});
    Variant values, states;
    EXPECT_EQ(link->ReadMulti(Bstrs({"MW10", "MW11"}), &values, &states), S_OK);
    EXPECT_EQ(IntsOf(states), (std::vector<std::int32_t>{Good, OutOfRange}));
}

TEST_F(ServVar2, aFailedListReadLeavesTheStatesAlone)
{
    engine->answers["ReadItems"].result = RPC_E_DISCONNECTED;
    Variant values, states(std::int32_t(5));
    EXPECT_EQ(link->ReadMulti(Bstrs({"MW10"}), &values, &states), RPC_E_DISCONNECTED);
    EXPECT_EQ(states, Variant(std::int32_t(5)));
}

TEST_F(ServVar2, listWritesHandTheEnginesItemErrorsToTheCaller)
{
    // The engine's error array, bound 1 included, is handed back as the states, UnknownItem in it
    // and all, while the result stays S_OK; the handles argument is empty.
    const Variant errors = Ints({0, UnknownItem, 5}, 1);
    engine->answers["WriteItems"].errors = errors;
    Variant states;
    EXPECT_EQ(link->WriteMulti(Bstrs({"MW10", "XX", "MW12"}, 1), Values({}, 1), &states), S_OK);
    EXPECT_EQ(states, errors);
    EXPECT_EQ(engine->CallsOf("WriteItems")[0].args[1].vt(), VT_EMPTY);
}

// --- deliveries ------------------------------------------------------------------

TEST_F(ServVar2, deliveriesPassEachValueWithItsState)
{
    // Each delivery pairs two values with client handles 5 and 6. With no quality array every item
    // is Good, and a VT_I4 quality of 0x100C0 is cut to its low 16 bits.
    const struct {
        const char* name;
        Variant qualities;
        std::vector<std::int32_t> states;
    } cases[] = {
        {"goodAndUncertain", Shorts({0xC0, 0x40}), {Good, OutOfRange}},
        {"notConnectedIsJustNotGood", Shorts({8, 0xC0}), {OutOfRange, Good}},
        {"noQualitiesMeansGood", Variant(), {Good, Good}},
        {"wideQualitiesReadAs16Bits", Qualities(VT_I4, {0x100C0, 0x40}), {Good, OutOfRange}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.values.clear();
        ASSERT_EQ(Sink()->OnDataChange(Values({Variant(std::int32_t(1)), Variant("two")}), Variant(),
                                       Ints({5, 6}), c.qualities, Variant(), Variant()),
                  S_OK);
        ASSERT_EQ(owner.values.size(), 2u);
        EXPECT_EQ(owner.values[0].clientHandle, 5);
        EXPECT_EQ(owner.values[0].state, c.states[0]);
        EXPECT_EQ(owner.values[1].clientHandle, 6);
        EXPECT_EQ(owner.values[1].value, Variant("two"));
        EXPECT_EQ(owner.values[1].state, c.states[1]);
    }
    EXPECT_TRUE(owner.reports.empty()) << "no lost-connection report in this kind";
}

TEST_F(ServVar2, deliveriesNeedValuesAndHandlesAndStopAtTheShortestArray)
{
    // A value that is not an array, or no handle array at all, delivers nothing, yet the call
    // answers S_OK.
    EXPECT_EQ(Sink()->OnDataChange(Variant(std::int32_t(1)), Variant(), Ints({5}), Shorts({0xC0}), Variant(),
                                   Variant()),
              S_OK);
    EXPECT_EQ(Sink()->OnDataChange(Values({Variant(std::int32_t(1))}), Variant(), Variant(), Shorts({0xC0}),
                                   Variant(), Variant()),
              S_OK);
    EXPECT_TRUE(owner.values.empty());

    // Two values and two handles but one quality: only the first item goes through. The values
    // array's lower bound of 1 does not shift the pairing.
    ASSERT_EQ(Sink()->OnDataChange(Values({Variant(std::int32_t(1)), Variant(std::int32_t(2))}, 1), Variant(),
                                   Ints({5, 6}), Shorts({0xC0}), Variant(), Variant()),
              S_OK);
    ASSERT_EQ(owner.values.size(), 1u);
    EXPECT_EQ(owner.values[0].clientHandle, 5);
    EXPECT_EQ(owner.values[0].value, Variant(std::int32_t(1)));
}

// --- exceptions inside an operation ------------------------------------------------

TEST_F(ServVar2, exceptionsInsideAnOperationBecomeItsResult)
{
    // bad_alloc becomes E_OUTOFMEMORY; an OleException, even one carrying E_ACCESSDENIED, and any
    // other exception become Failure. Read and ReadMulti both follow this.
    const struct {
        const char* name;
        std::function<void()> raise;
        HRESULT status;
    } cases[] = {
        {"memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"platformCall", [] { throw OleException(E_ACCESSDENIED); }, Failure},
        {"foreign", [] { throw std::runtime_error("foreign"); }, Failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->answers["ReadItems"].during = c.raise;
        Variant value, values, states;
        std::int32_t state = 0;
        EXPECT_EQ(link->Read("MW10", 0, &value, &state), c.status);
        EXPECT_EQ(link->ReadMulti(Bstrs({"MW10"}), &values, &states), c.status);
    }
}

} // namespace
} // namespace varctl::link::test
