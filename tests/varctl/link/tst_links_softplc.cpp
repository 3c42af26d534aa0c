// Both link kinds against the reference engine running the tank program: on
// the variable service in this process and on a proxy to softplcd. Reads of
// the program's output after writing its input, lists with the engine's own
// bounds, subscriptions whose values come through the event loop with the
// update rate and dead band applied, and Detach ending the advise there.
#include "tests/softplc/server/SoftplcdProcess.h"
#include "tests/varctl/link/LinkFixture.h"

#include "varctl/link/ServVar2.h"
#include "varctl/link/Server.h"

#include "varctl/binding/ConnectionTable.h"
#include "varctl/engine/ItemCodes.h"

#include "softplc/core/Engine.h"
#include "softplc/service/VariableService.h"

#include "platform/com/ObjectLookup.h"

#include <QProcess>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <tuple>

namespace varctl::link::test {
namespace {

using binding::CConnection;
using binding::CConnectionTable;
using platform::com::ComObject;
using platform::com::ComPtr;
using softplc::test::binDir;
using softplc::test::SoftplcdProcess;

// The states the tests expect: Good for a readable item, UnknownItem from the Server kind for a
// name the engine lacks, and OutOfRange from ServVar2 for the same name.
constexpr std::int32_t Good = QUALITY_GOOD;
constexpr std::int32_t UnknownItem = OPC_E_UNKNOWNITEMID;
constexpr std::int32_t OutOfRange = OPC_E_RANGE;

// Where the engine runs. InProcess builds an Engine and its variable service in this test process;
// Daemon starts softplcd and looks its object up by name.
enum class Place {
    InProcess,
    Daemon
};

using Setting = std::tuple<Place, Kind>;

// Gives each instantiation a readable suffix: the place prefix followed by NameOf(kind).
std::string SettingName(const testing::TestParamInfo<Setting>& info)
{
    const auto [place, kind] = info.param;
    return std::string(place == Place::InProcess ? "InProcess_" : "Softplcd_") + NameOf(kind);
}

// Runs the Qt event loop through QTest::qWaitFor until done returns true or ms pass. Subscription
// values arrive only while the loop runs, so the tests poll through this rather than sleeping.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) { return QTest::qWaitFor(done, ms); }

class RealEngine : public testing::TestWithParam<Setting> {
protected:
    // Registers libsoftplc_link.so once for the whole suite, before any link is made. The regsvr
    // tool gets up to 30 s, and a nonzero exit fails the suite with the tool's stderr.
    static void SetUpTestSuite()
    {
        QProcess regsvr;
        regsvr.start(binDir() + "/regsvr", {"/s", binDir() + "/libsoftplc_link.so"});
        ASSERT_TRUE(regsvr.waitForFinished(30000));
        ASSERT_EQ(regsvr.exitCode(), 0) << regsvr.readAllStandardError().toStdString();
    }

    // Builds the engine side for the place, then makes the link kind and attaches it with m_owner
    // as the receiver of values and reports. Both places use a 5 ms cycle, so outputs follow
    // inputs quickly.
    void SetUp() override
    {
        if (place() == Place::InProcess) {
            softplc::core::EngineConfig config;
            config.cycleTime = std::chrono::milliseconds(5);
            m_engine = std::make_shared<softplc::core::Engine>(config);
            // The tank program must be loaded and running before the variable service wraps the
            // engine.
            ASSERT_TRUE(m_engine->loadProgram("tank"));
            ASSERT_TRUE(m_engine->run());
            m_object = softplc::service::createVariableService(m_engine);
        } else {
            QString error;
            ASSERT_TRUE(m_daemon.start({"--program", "tank", "--cycle-ms", "5"}, &error))
                << error.toStdString();
            ASSERT_EQ(platform::com::getObject("@Orvik", BindOptions{}, m_object), S_OK);
        }
        ASSERT_TRUE(m_object);
        m_link = Make(kind());
        ASSERT_EQ(m_link->Attach(&m_owner, m_object.get()), S_OK);
    }

    // The link is dropped before the object it is attached to, and both go before the engine or
    // daemon stops.
    void TearDown() override
    {
        m_link.reset();
        m_object = nullptr;
        if (m_engine)
            m_engine->stop();
        m_daemon.stop();
    }

    Place place() const { return std::get<0>(GetParam()); }
    Kind kind() const { return std::get<1>(GetParam()); }

    // Because this is an ASSERT inside a helper, a failing write returns only from this helper,
    // and the test body goes on. The name is streamed into the failure message.
    void Write(const char* name, Variant value) { ASSERT_EQ(m_link->Write(name, 0, value), S_OK) << name; }

    // True only when the read succeeds, its state is Good and the value is an unsigned byte equal
    // to expected. A value of any other type counts as a mismatch, so WaitFor keeps polling.
    bool ReadsAs(const char* name, std::uint8_t expected)
    {
        Variant value;
        std::int32_t state = 0;
        return m_link->Read(name, 0, &value, &state) == S_OK && state == Good && value.vt() == VT_UI1 &&
               value.ui1() == expected;
    }

    // Whether the engine still has the item of `handle` in this session.
    bool HasItem(std::int32_t handle)
    {
        // Queries the engine directly through IEngineVariables2, not through the link, so the
        // answer does not depend on the link's own bookkeeping.
        auto variables = m_object.queryInterface<IEngineVariables2>();
        Variant values, errors, qualities, unread1, unread2;
        EXPECT_EQ(variables->ReadItems(Variant::missing(), Ints({handle}), 0, &values, &errors, &qualities,
                                       &unread1, &unread2),
                  S_OK);
        // A single zero error means the handle is still known. Any item error means the engine no
        // longer has the item.
        return IntsOf(errors) == std::vector<std::int32_t>{0};
    }

    // Scans every value recorded so far, so a value counts as seen even after later ones replaced
    // it. Only deliveries with Good state count.
    bool SawValue(std::int32_t clientHandle, const Variant& value) const
    {
        for (const auto& v : m_owner.values)
            if (v.clientHandle == clientHandle && v.value == value && v.state == Good)
                return true;
        return false;
    }

    std::shared_ptr<softplc::core::Engine> m_engine;
    SoftplcdProcess m_daemon;
    ComPtr<IUnknown> m_object;
    RecordingOwner m_owner;
    EngineLinkPtr m_link;
};

// Four runs: each place with each link kind.
INSTANTIATE_TEST_SUITE_P(Links, RealEngine,
                         testing::Combine(testing::Values(Place::InProcess, Place::Daemon),
                                          testing::Values(Kind::Server, Kind::ServVar2)),
                         SettingName);

TEST_P(RealEngine, theTankProgramAnswersWhatTheLinkWrites)
{
    // I0.0 is cleared before I0.1 is set, and the order is reversed for draining, so both inputs
    // are never high at the same moment.
    Write("I0.0", Variant(std::uint8_t(0)));
    Write("I0.1", Variant(std::uint8_t(1)));
    EXPECT_TRUE(WaitFor([&] { return ReadsAs("QB0", 2); })) << "filling: inlet on";

    Write("I0.1", Variant(std::uint8_t(0)));
    Write("I0.0", Variant(std::uint8_t(1)));
    EXPECT_TRUE(WaitFor([&] { return ReadsAs("QB0", 1); })) << "draining: outlet on";
}

TEST_P(RealEngine, anUnknownVariableGivesEachKindsState)
{
    Variant value;
    std::int32_t state = 0;
    // XX99 is not defined by the tank program. Server fails the call and repeats UnknownItem as
    // the state; ServVar2 succeeds and puts OutOfRange in the state.
    const HRESULT h = m_link->Read("XX99", 0, &value, &state);
    if (kind() == Kind::Server) {
        EXPECT_EQ(h, UnknownItem);
        EXPECT_EQ(state, UnknownItem);
    } else {
        EXPECT_EQ(h, S_OK);
        EXPECT_EQ(state, OutOfRange);
    }
}

TEST_P(RealEngine, listStatesFollowTheNamesBounds)
{
    Variant values, states;
    // Bstrs(..., 1) makes the names array start at index 1, and the states must come back with
    // that same lower bound. Server answers 1 when the unknown middle name is not good; ServVar2
    // answers S_OK.
    const HRESULT h = m_link->ReadMulti(Bstrs({"QB0", "XX99", "MW10"}, 1), &values, &states);
    EXPECT_EQ(h, kind() == Kind::Server ? 1 : S_OK);
    EXPECT_EQ(LowerOf(states), 1);
    EXPECT_EQ(IntsOf(states),
              (std::vector<std::int32_t>{Good, kind() == Kind::Server ? UnknownItem : OutOfRange, Good}));
}

TEST_P(RealEngine, subscribedValuesArriveThroughTheEventLoopPastTheDeadBand)
{
    CConnectionTable table;
    // MW10's binding carries a dead band of 10.0 and QB0's carries none, so small MW10 changes are
    // filtered out while every QB0 change passes.
    ASSERT_EQ(table.Add(CConnection("Value", "MW10", 10, 10.0f)), S_OK);
    ASSERT_EQ(table.Add(CConnection("Level", "QB0", 10, 0.0f)), S_OK);
    std::vector<std::int32_t> serverHandles;
    // Client handles 1 and 2 go with the two table rows in order. serverHandles receives the
    // engine's handle for each row.
    ASSERT_EQ(m_link->Subscribe(nullptr, table, {1, 2}, serverHandles), S_OK);
    ASSERT_EQ(serverHandles.size(), 2u);
    EXPECT_NE(serverHandles[0], 0);
    EXPECT_NE(serverHandles[1], 0);
    EXPECT_TRUE(m_owner.values.empty()) << "nothing from inside the call";
    // Subscribe merges the bound records with the owner once, and the records carry the engine
    // handles.
    ASSERT_EQ(m_owner.merges.size(), 1u);
    EXPECT_EQ(m_owner.merges[0][1].ServerHandle, serverHandles[1]);

    ASSERT_TRUE(WaitFor([&] { return SawValue(1, Variant(std::int16_t(0))); })) << "the first sample";

    // 5 differs from the first sample 0 by less than the dead band of 10, so it must never show.
    // 50 differs by 50 and arrives. The 200 ms pause gives the 5 time to be sampled before it is
    // overwritten.
    Write("MW10", Variant(std::int16_t(5)));
    QTest::qWait(200);
    Write("MW10", Variant(std::int16_t(50)));
    EXPECT_TRUE(WaitFor([&] { return SawValue(1, Variant(std::int16_t(50))); }));
    EXPECT_FALSE(SawValue(1, Variant(std::int16_t(5)))) << "within the dead band";

    // Setting the inputs for filling makes QB0 become 2, which is delivered under client handle 2.
    Write("I0.0", Variant(std::uint8_t(0)));
    Write("I0.1", Variant(std::uint8_t(1)));
    EXPECT_TRUE(WaitFor([&] { return SawValue(2, Variant(std::uint8_t(2))); }));
}

TEST_P(RealEngine, detachEndsTheAdviseThere)
{
    CConnectionTable table;
    ASSERT_EQ(table.Add(CConnection("Value", "MW10", 10, 0.0f)), S_OK);
    std::vector<std::int32_t> serverHandles;
    ASSERT_EQ(m_link->Subscribe(nullptr, table, {1}, serverHandles), S_OK);
    ASSERT_TRUE(WaitFor([&] { return !m_owner.values.empty(); }));
    ASSERT_TRUE(HasItem(serverHandles[0]));

    // The link object is itself the COM callback. A reference is taken here so the object outlives
    // release() and its count can be watched.
    ComObject<IDispatch>& object = dynamic_cast<ComObject<IDispatch>&>(*m_link);
    const ComPtr<IDispatch> watch(&object);
    // release() hands ownership to the Detach call. Once the engine drops its callback reference,
    // only watch remains, so the count settles at 1.
    EXPECT_EQ(m_link.release()->Detach(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return object.refCount() == 1; })) << "the engine let go of the callback";

    // The first kind removes its items; the second leaves them to the session's end.
    EXPECT_EQ(HasItem(serverHandles[0]), kind() == Kind::ServVar2);
}

} // namespace
} // namespace varctl::link::test
