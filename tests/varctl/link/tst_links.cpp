// What both link kinds share: the results of a link that is not attached,
// Attach's rules, activation, the life of a link by reference count, and the
// statuses of exceptions raised inside a delivery.
#include "tests/varctl/link/LinkFixture.h"

#include "varctl/link/ExceptionTranslator.h"
#include "varctl/link/LinkExceptions.h"
#include "varctl/link/ServVar2.h"
#include "varctl/link/Server.h"

#include "varctl/binding/ConnectionTable.h"
#include "varctl/control/Status.h"

#include "platform/com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace varctl::link::test {
namespace {

using binding::CConnection;
using binding::CConnectionTable;
using platform::com::ComObject;
using platform::com::ComPtr;

// The table below shows where the Server kind answers with this status before Attach and where
// ServVar2 differs.
constexpr HRESULT NotConnected = QZ_E_NOTCONNECTED;

// The counted object behind a link.
ComObject<IDispatch>& ObjectOf(IEngineLink* link) { return dynamic_cast<ComObject<IDispatch>&>(*link); }

HRESULT SubscribeOne(IEngineLink& link)
{
    std::vector<std::int32_t> serverHandles;
    // The server handles returned are discarded; callers check only the status and the engine's
    // records.
    return link.Subscribe(nullptr, Table({{"Text", "MW10", 100, 0.0f}}), {1}, serverHandles);
}

// One value with good quality straight into the link's callback object.
HRESULT DeliverOne(Kind kind, IEngineLink* link)
{
    // The call goes straight to the link's callback object, not through the engine, so it works
    // after Detach and without any advise.
    IUnknown* object = ObjectOf(link).unknown();
    if (kind == Kind::Server) {
        auto sink = platform::com::queryInterface<IEngineDataSink>(object);
        // The Server sink takes values, qualities and handles; the ServVar2 sink takes handles
        // before qualities, plus an error array holding one 0.
        return sink->OnDataChange(Values({Variant(std::int32_t(5))}), Shorts({0xC0}), Ints({1}));
    }
    auto sink = platform::com::queryInterface<IEngineDataSink2>(object);
    return sink->OnDataChange(Values({Variant(std::int32_t(5))}), Variant(), Ints({1}), Shorts({0xC0}),
                              Variant(), Ints({0}));
}

class EachKind : public testing::TestWithParam<Kind> {
protected:
    // Each test gets its own engine and owner, so call records and delivered values never carry
    // over.
    ComPtr<ScriptedEngine> engine = platform::com::makeObject<ScriptedEngine>();
    RecordingOwner owner;
};

std::string KindParamName(const testing::TestParamInfo<Kind>& info) { return NameOf(info.param); }

INSTANTIATE_TEST_SUITE_P(Links, EachKind, testing::Values(Kind::Server, Kind::ServVar2), KindParamName);

// --- not attached ----------------------------------------------------------------

TEST(NotAttached, everyOperationAnswersItsKindsStatusAndCallsNothing)
{
    // Each case lists a status per kind because the kinds disagree on Write, WriteBound, Subscribe
    // and WriteMulti.
    struct Case {
        const char* operation;
        std::function<HRESULT(IEngineLink&)> call;
        HRESULT server;
        HRESULT servVar2;
    };
    const std::vector<Case> cases = {
        {"Read",
         [](IEngineLink& l) {
             Variant v;
             std::int32_t s = 0;
             return l.Read("MW10", 0, &v, &s);
         },
         E_UNEXPECTED, E_UNEXPECTED},
        {"ReadMulti",
         [](IEngineLink& l) {
             Variant values, states;
             return l.ReadMulti(Bstrs({"MW10"}), &values, &states);
         },
         E_UNEXPECTED, E_UNEXPECTED},
        {"Write", [](IEngineLink& l) { return l.Write("MW10", 0, Variant(std::int32_t(1))); }, NotConnected,
         E_UNEXPECTED},
        {"WriteBound", [](IEngineLink& l) { return l.WriteBound(100, Variant(std::int32_t(1)), nullptr); },
         NotConnected, E_UNEXPECTED},
        {"Subscribe", [](IEngineLink& l) { return SubscribeOne(l); }, NotConnected, E_UNEXPECTED},
        {"WriteMulti",
         [](IEngineLink& l) {
             Variant states;
             return l.WriteMulti(Bstrs({"MW10"}), Values({Variant(std::int32_t(1))}), &states);
         },
         E_UNEXPECTED, E_FAIL},
        {"Activate", [](IEngineLink& l) { return l.Activate(); }, NotConnected, NotConnected},
        {"Deactivate", [](IEngineLink& l) { return l.Deactivate(); }, NotConnected, NotConnected},
    };
    for (Kind kind : {Kind::Server, Kind::ServVar2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(NameOf(kind)) + "::" + c.operation);
            // A fresh link per case keeps one operation from changing the next one's status.
            EngineLinkPtr link = Make(kind);
            EXPECT_EQ(c.call(*link), kind == Kind::Server ? c.server : c.servVar2);
        }
    }
}

// --- attach ------------------------------------------------------------------------

TEST_P(EachKind, attachNeedsAnEngineThatOffersTheKindsInterface)
{
    EngineLinkPtr link = Make(GetParam());
    // A null engine is refused with E_POINTER before any interface check.
    EXPECT_EQ(link->Attach(&owner, nullptr), E_POINTER);

    auto other = platform::com::makeObject<ScriptedEngine>();
    (GetParam() == Kind::Server ? other->offersOlder : other->offersNewer) = false;
    // Only the interface for the link's own kind matters, and the failed attempts leave the link
    // free to attach below.
    EXPECT_EQ(link->Attach(&owner, other->unknown()), E_NOINTERFACE);

    EXPECT_EQ(link->Attach(&owner, engine->unknown()), S_OK);
}

TEST_P(EachKind, aSecondAttachIsRefusedAndTheFirstEngineStays)
{
    EngineLinkPtr link = Make(GetParam());
    ASSERT_EQ(link->Attach(&owner, engine->unknown()), S_OK);
    auto second = platform::com::makeObject<ScriptedEngine>();
    EXPECT_EQ(link->Attach(&owner, second->unknown()), E_UNEXPECTED);

    Variant value;
    std::int32_t state = 0;
    // The read reaching the first engine alone shows the refused Attach did not replace it.
    EXPECT_TRUE(SUCCEEDED(link->Read("MW10", 0, &value, &state)));
    EXPECT_EQ(engine->CountOf("ReadItems"), 1u);
    EXPECT_TRUE(second->calls.empty());
}

// --- activation -------------------------------------------------------------------

TEST_P(EachKind, activationGoesToTheAdviseOnceThereIsOne)
{
    EngineLinkPtr link = Make(GetParam());
    ASSERT_EQ(link->Attach(&owner, engine->unknown()), S_OK);
    EXPECT_EQ(link->Activate(), S_OK);
    EXPECT_EQ(link->Deactivate(), S_OK);
    // Without an advise there is no cookie to forward, so both calls succeed without reaching the
    // engine.
    EXPECT_EQ(engine->CountOf("ActivateAdvise") + engine->CountOf("DeactivateAdvise"), 0u) << "no advise yet";

    ASSERT_EQ(SubscribeOne(*link), S_OK);
    EXPECT_EQ(link->Deactivate(), S_OK);
    EXPECT_EQ(link->Activate(), S_OK);
    ASSERT_EQ(engine->CountOf("DeactivateAdvise"), 1u);
    ASSERT_EQ(engine->CountOf("ActivateAdvise"), 1u);
    // Both forwarded calls carry the cookie the engine handed out on Subscribe.
    const std::int32_t cookie = engine->CallsOf("ActivateAdvise")[0].cookie;
    EXPECT_NE(cookie, 0) << "the cookie the engine returned";
    EXPECT_EQ(engine->CallsOf("DeactivateAdvise")[0].cookie, cookie);

    // A failing ActivateAdvise status comes back from Activate unchanged.
    engine->answers["ActivateAdvise"].result = RPC_E_DISCONNECTED;
    EXPECT_EQ(link->Activate(), RPC_E_DISCONNECTED);
}

// --- life ----------------------------------------------------------------------------

TEST_P(EachKind, theLinkLivesUntilTheEngineReleasesItsCallbackAfterDetach)
{
    EngineLinkPtr link = Make(GetParam());
    IEngineLink* raw = link.get();
    ComObject<IDispatch>& object = ObjectOf(raw);
    EXPECT_EQ(object.refCount(), 1u) << "created with its holder's reference only";

    ASSERT_EQ(raw->Attach(&owner, engine->unknown()), S_OK);
    ASSERT_EQ(SubscribeOne(*raw), S_OK);
    // The second reference is the ComPtr the engine keeps in its advise map.
    EXPECT_EQ(object.refCount(), 2u) << "the engine holds the callback object";

    // The watch adds its own reference, so the object outlives both holder and engine and refCount
    // can still be read at the end.
    const ComPtr<IDispatch> watch(&object);
    engine->releaseCallbackOnUnadvise = false;
    link.reset(); // Detach
    EXPECT_EQ(engine->CountOf("Unadvise"), 1u);
    // Holder, engine and watch made 3 before the reset; the reset removes the holder's reference.
    EXPECT_EQ(object.refCount(), 2u) << "holder's reference gone, the engine's still there";

    // A late delivery still reaches the object and succeeds, but the detached link passes nothing
    // to the owner.
    EXPECT_EQ(DeliverOne(GetParam(), raw), S_OK);
    EXPECT_TRUE(owner.values.empty()) << "a detached link delivers nothing";
    EXPECT_EQ(raw->Attach(&owner, engine->unknown()), E_UNEXPECTED) << "never attached again";

    engine->ReleaseCallbacks();
    // ReleaseCallbacks drops the engine's kept copy, leaving 1.
    EXPECT_EQ(object.refCount(), 1u) << "only the watch is left";
}

TEST_P(EachKind, detachWithoutAdviseCallsNothingAndAnswersZero)
{
    EngineLinkPtr link = Make(GetParam());
    ASSERT_EQ(link->Attach(&owner, engine->unknown()), S_OK);
    // release() hands over the raw link so Detach is called directly and its status checked;
    // Attach itself recorded no engine call either.
    EXPECT_EQ(link.release()->Detach(), S_OK);
    EXPECT_TRUE(engine->calls.empty());
}

TEST_P(EachKind, detachAnswersUnadvisesResult)
{
    EngineLinkPtr link = Make(GetParam());
    ASSERT_EQ(link->Attach(&owner, engine->unknown()), S_OK);
    ASSERT_EQ(SubscribeOne(*link), S_OK);
    // A scripted failure returns before m_advises is touched, so the engine still holds the
    // callback.
    engine->answers["Unadvise"].result = RPC_E_DISCONNECTED;
    EXPECT_EQ(link.release()->Detach(), RPC_E_DISCONNECTED);
    // Dropping that reference lets the link object go when the test ends.
    engine->ReleaseCallbacks();
}

// --- exceptions inside a delivery ----------------------------------------------------

struct Raised {
    const char* name;
    std::function<void()> raise;
    HRESULT status; // what the callback returns
    bool describes; // whether it leaves error information for the thread
};

class DeliveryExceptions : public testing::TestWithParam<std::tuple<Kind, Raised>> {};

TEST_P(DeliveryExceptions, becomeTheCallbacksStatus)
{
    const auto& [kind, raised] = GetParam();
    auto engine = platform::com::makeObject<ScriptedEngine>();
    RecordingOwner owner;
    EngineLinkPtr link = Make(kind);
    ASSERT_EQ(link->Attach(&owner, engine->unknown()), S_OK);
    owner.onValue = raised.raise;
    // Clearing the thread's error information first makes S_FALSE from getErrorInfo proof that the
    // delivery set none.
    platform::com::setErrorInfo(nullptr);

    EXPECT_EQ(DeliverOne(kind, link.get()), raised.status);

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(platform::com::getErrorInfo(info), raised.describes ? S_OK : S_FALSE);
    // Cases that leave no description end here.
    if (!info)
        return;
    platform::com::Guid guid;
    std::string source;
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    ASSERT_EQ(info->GetSource(&source), S_OK);
    // The description carries the iid of the sink interface for the link's kind.
    EXPECT_EQ(guid, kind == Kind::Server ? IEngineDataSink::iid : IEngineDataSink2::iid);
    EXPECT_FALSE(source.empty()) << "a missing source takes the application's name";
}

// Automation code 5 is expected as 0x80040205, as code 7 gives 0x80040207 below; bad_alloc gives
// E_OUTOFMEMORY, LinkException and other std exceptions give E_UNEXPECTED, and OleException passes
// its own status without error information.
const Raised raisedCases[] = {
    {"automation", [] { throw AutomationException(5, "Tank is empty", "Tank", "tank.hlp", 12); },
     hr(0x80040205), true},
    {"memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, true},
    {"linkFailure", [] { throw LinkException(); }, E_UNEXPECTED, true},
    {"foreign", [] { throw std::runtime_error("boom"); }, E_UNEXPECTED, true},
    {"platformCall", [] { throw OleException(E_ACCESSDENIED); }, E_ACCESSDENIED, false},
};

std::string RaisedName(const testing::TestParamInfo<std::tuple<Kind, Raised>>& info)
{
    return std::string(NameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// Every link kind is crossed with every raised case, each named kind_case.
INSTANTIATE_TEST_SUITE_P(Links, DeliveryExceptions,
                         testing::Combine(testing::Values(Kind::Server, Kind::ServVar2),
                                          testing::ValuesIn(raisedCases)),
                         RaisedName);

TEST(ExceptionTranslator, describesAnAutomationFailureWithItsOwnDetails)
{
    // Called directly, TranslateException returns the status and leaves the exception's details as
    // the thread's error information.
    const HRESULT h = TranslateException(
        IEngineDataSink::iid,
        std::make_exception_ptr(AutomationException(7, "Tank is empty", "Tank", "tank.hlp", 12)));
    EXPECT_EQ(h, hr(0x80040207));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(platform::com::getErrorInfo(info), S_OK);
    std::string description, source, helpFile;
    std::uint32_t context = 0;
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    ASSERT_EQ(info->GetSource(&source), S_OK);
    ASSERT_EQ(info->GetHelpFile(&helpFile), S_OK);
    ASSERT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(description, "Tank is empty");
    EXPECT_EQ(source, "Tank");
    EXPECT_EQ(helpFile, "tank.hlp");
    EXPECT_EQ(context, 12u);
}

TEST(ExceptionTranslator, aHelpContextWithoutFileTakesTheApplicationsHelpFile)
{
    (void)TranslateException(IEngineDataSink::iid,
                             std::make_exception_ptr(AutomationException(1, "x", "", "", 3)));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(platform::com::getErrorInfo(info), S_OK);
    std::string helpFile;
    ASSERT_EQ(info->GetHelpFile(&helpFile), S_OK);
    // An empty help file with a non-zero help context is replaced by a file ending in .hlp.
    EXPECT_TRUE(helpFile.ends_with(".hlp")) << helpFile;

    (void)TranslateException(IEngineDataSink::iid, std::make_exception_ptr(AutomationException(1, "x")));
    // getErrorInfo replaces info with the description this second call set.
    ASSERT_EQ(platform::com::getErrorInfo(info), S_OK);
    ASSERT_EQ(info->GetHelpFile(&helpFile), S_OK);
    EXPECT_EQ(helpFile, "") << "no help context, no help file";
}

} // namespace
} // namespace varctl::link::test
