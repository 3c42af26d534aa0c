// The engine link against a real softplcd, each next to its baseline:
//   one-item ReadItems (local socket, TLS) against a raw ping-pong on the same
//   kind of socket; 1,000-item ReadItems; pushed values per second against
//   the same advise on the service in this process.
#include "tests/softplc/EngineTestSupport.h"
#include "tests/softplc/server/SoftplcdProcess.h"

#include "softplc/core/Engine.h"
#include "softplc/service/VariableService.h"

#include "platform/com/ObjectLookup.h"

#include "platform/registry/RegistryKey.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace softplc::test;
using platform::com::ComPtr;
using platform::com::Variant;

namespace {

// --- baselines: a forked echo process on a raw socket ------------------------

class EchoPeer {
public:
    enum class Kind {
        Unix,
        Tcp
    };

    explicit EchoPeer(Kind kind)
    {
        int fds[2];
        if (kind == Kind::Unix) {
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        } else {
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            ::listen(listener, 1);
            socklen_t len = sizeof addr;
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
            fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(fds[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fds[1] = ::accept(listener, nullptr, nullptr);
            ::close(listener);
            const int one = 1;
            ::setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(fds[1], buf, sizeof buf);
                if (n <= 0 || ::write(fds[1], buf, static_cast<std::size_t>(n)) != n)
                    ::_exit(0);
            }
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~EchoPeer()
    {
        ::close(m_fd);
        ::waitpid(m_pid, nullptr, 0);
    }

    // A message about the size of a one-item call, there and back.
    void pingPong()
    {
        char buf[64] = {};
        (void)!::write(m_fd, buf, sizeof buf);
        std::size_t got = 0;
        while (got < sizeof buf) {
            const ssize_t n = ::read(m_fd, buf + got, sizeof buf - got);
            if (n <= 0)
                return;
            got += static_cast<std::size_t>(n);
        }
    }

private:
    int m_fd = -1;
    pid_t m_pid = -1;
};

void BM_RawPingPong_Unix(benchmark::State& state)
{
    EchoPeer peer(EchoPeer::Kind::Unix);
    for (auto _ : state)
        peer.pingPong();
}
BENCHMARK(BM_RawPingPong_Unix)->UseRealTime();

void BM_RawPingPong_Tcp(benchmark::State& state)
{
    EchoPeer peer(EchoPeer::Kind::Tcp);
    for (auto _ : state)
        peer.pingPong();
}
BENCHMARK(BM_RawPingPong_Tcp)->UseRealTime();

// --- softplcd ----------------------------------------------------------------

class Daemons {
public:
    static Daemons& instance()
    {
        static Daemons d;
        return d;
    }

    ComPtr<IEngineVariables2> local;
    ComPtr<IEngineVariables2> remote;
    QString error;

private:
    Daemons()
    {
        QProcess regsvr;
        regsvr.start(binDir() + "/regsvr", {"/s", binDir() + "/libsoftplc_link.so"});
        if (!regsvr.waitForFinished(30000) || regsvr.exitCode() != 0) {
            error = "regsvr failed";
            return;
        }
        const QString dir = testDir() + "/bench-tls";
        QDir().mkpath(dir);
        QStringList args{"--program", "none", "--cycle-ms", "1"};
        const QString tlsError = m_tls.make(dir);
        if (tlsError.isEmpty())
            args += m_tls.daemonArgs();
        if (!m_daemon.start(args, &error))
            return;
        if (FAILED(platform::com::getObject("@Orvik", BindOptions{}, local)))
            error = "cannot bind @Orvik";
        if (!tlsError.isEmpty())
            return;
        platform::registry::RegistryKey key;
        (void)platform::registry::RegistryKey::create(platform::registry::Hive::CurrentUser,
                                                      "Software\\softplc\\Hosts\\127.0.0.1",
                                                      platform::registry::Access::Write, key);
        (void)key.setDword("Port", m_daemon.tcpPort());
        (void)key.setString("CaFile", m_tls.caFile.toStdString());
        (void)key.setString("TokenFile", m_tls.tokenFile.toStdString());
        (void)platform::com::getObject("@Host:127.0.0.1!@Orvik", BindOptions{}, remote);
    }

    TlsMaterial m_tls;
    SoftplcdProcess m_daemon;
};

void readOne(benchmark::State& state, IEngineVariables2* engine)
{
    const Variant names = bstrs({"MW10"});
    for (auto _ : state) {
        Variant values, errors, qualities, r1, r2;
        if (FAILED(engine->ReadItems(names, Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2))) {
            state.SkipWithError("ReadItems failed");
            return;
        }
    }
}

void BM_ReadItems1_Unix(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    readOne(state, d.local.get());
}
BENCHMARK(BM_ReadItems1_Unix)->UseRealTime();

void BM_ReadItems1_Tls(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.remote) {
        state.SkipWithError("no TLS daemon (openssl missing?)");
        return;
    }
    readOne(state, d.remote.get());
}
BENCHMARK(BM_ReadItems1_Tls)->UseRealTime();

Variant thousandNames()
{
    platform::com::SafeArray a = platform::com::SafeArray::vector(VT_BSTR, 1000);
    for (int i = 0; i < 1000; ++i)
        a.elements()[i].bstr() = "DB" + std::to_string(1 + i / 500) + ".DBW" + std::to_string((i % 500) * 2);
    return Variant(std::move(a));
}

Variant thousandHandles(IEngineVariables2* engine)
{
    Variant names = thousandNames();
    Variant handles, canonical, types, errors;
    (void)engine->CreateItems(&handles, &names, &canonical, &types, &errors);
    return handles;
}

void BM_ReadItems1000ByHandle_Unix(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    const Variant handles = thousandHandles(d.local.get());
    for (auto _ : state) {
        Variant values, errors, qualities, r1, r2;
        if (FAILED(
                d.local->ReadItems(Variant::missing(), handles, 0, &values, &errors, &qualities, &r1, &r2))) {
            state.SkipWithError("ReadItems failed");
            return;
        }
    }
    (void)d.local->RemoveItems(handles);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadItems1000ByHandle_Unix)->UseRealTime();

void BM_ReadItems1000ByHandle_InProcess(benchmark::State& state)
{
    auto engine = std::make_shared<softplc::core::Engine>();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    const Variant handles = thousandHandles(service.get());
    for (auto _ : state) {
        Variant values, errors, qualities, r1, r2;
        (void)service->ReadItems(Variant::missing(), handles, 0, &values, &errors, &qualities, &r1, &r2);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadItems1000ByHandle_InProcess)->UseRealTime();

void BM_ReadItems1000_Unix(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    const Variant names = thousandNames();
    for (auto _ : state) {
        Variant values, errors, qualities, r1, r2;
        if (FAILED(
                d.local->ReadItems(names, Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2))) {
            state.SkipWithError("ReadItems failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadItems1000_Unix)->UseRealTime();

// Baseline of the same read on the service in this process.
void BM_ReadItems1000_InProcess(benchmark::State& state)
{
    auto engine = std::make_shared<softplc::core::Engine>();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    const Variant names = thousandNames();
    for (auto _ : state) {
        Variant values, errors, qualities, r1, r2;
        (void)service->ReadItems(names, Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadItems1000_InProcess)->UseRealTime();

// --- pushed values -------------------------------------------------------------

// Runs the event loop until `done`, sleeping only in the loop's own wait.
bool runUntil(const std::function<bool()>& done, int ms)
{
    bool late = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { late = true; });
    guard.start(ms);
    while (!done() && !late)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

constexpr int kPushItems = 10000;

class CountingSink final : public platform::com::ComObject<varctl::engine::EngineDataSink2Dual> {
public:
    HRESULT OnDataChange(const Variant& values, const Variant&, const Variant&, const Variant&,
                         const Variant&, const Variant&) override
    {
        const Variant& t = values.target();
        if (!t.isArray() || !t.array())
            return S_OK;
        for (const Variant& v : t.array()->elements()) {
            ++received;
            if (v.target().vt() == VT_UI1 && v.target().ui1() == expected)
                ++current;
        }
        return S_OK;
    }
    std::int64_t received = 0;
    int current = 0;
    std::uint8_t expected = 0;
};

// Advises 10,000 bytes, then each round writes them all with a new value and
// waits until every one has been pushed back.
void pushRounds(benchmark::State& state, IEngineVariables2* engine)
{
    platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, kPushItems);
    for (int i = 0; i < kPushItems; ++i)
        names.elements()[i].bstr() = "DB" + std::to_string(1 + i / 1000) + ".DBB" + std::to_string(i % 1000);
    Variant namesV(std::move(names));
    Variant handles, canonical, types, errors;
    if (FAILED(engine->CreateItems(&handles, &namesV, &canonical, &types, &errors))) {
        state.SkipWithError("CreateItems failed");
        return;
    }
    platform::com::SafeArray clients = platform::com::SafeArray::vector(VT_I4, kPushItems);
    platform::com::SafeArray rates = platform::com::SafeArray::vector(VT_I4, kPushItems);
    platform::com::SafeArray bands = platform::com::SafeArray::vector(VT_R4, kPushItems);
    // A 5 ms update rate: sampling 10,000 items every cycle would keep the
    // daemon's thread busy with nothing but sampling.
    for (int i = 0; i < kPushItems; ++i) {
        clients.elements()[i] = Variant(std::int32_t(i + 1));
        rates.elements()[i] = Variant(std::int32_t(5));
    }
    auto sink = platform::com::makeObject<CountingSink>();
    std::int32_t cookie = 0;
    Variant revised, adviseErrors;
    if (FAILED(engine->AdviseItems(Variant::missing(), handles, Variant(std::move(clients)), sink->unknown(),
                                   0, Variant(std::move(bands)), Variant(std::move(rates)), &revised, &cookie,
                                   &adviseErrors, Variant::missing()))) {
        state.SkipWithError("AdviseItems failed");
        return;
    }
    waitFor([&] { return sink->received >= kPushItems; }, 10000);
    // Every round writes a value the items did not have: also across the
    // repeated runs of a benchmark on the same engine.
    static std::uint8_t round = 0;
    std::int64_t pushed = 0;
    for (auto _ : state) {
        round = static_cast<std::uint8_t>(round == 200 ? 1 : round + 1);
        sink->expected = round;
        sink->current = 0;
        platform::com::SafeArray values = platform::com::SafeArray::vector(VT_UI1, kPushItems);
        for (Variant& v : values.elements())
            v = Variant(round);
        Variant writeErrors;
        (void)engine->WriteItems(Variant::missing(), handles, Variant(std::move(values)), &writeErrors);
        if (!runUntil([&] { return sink->current >= kPushItems; }, 10000)) {
            state.SkipWithError("values were not pushed");
            break;
        }
        pushed += kPushItems;
    }
    state.counters["pushed_values_per_s"] =
        benchmark::Counter(static_cast<double>(pushed), benchmark::Counter::kIsRate);
    (void)engine->Unadvise(cookie);
    (void)engine->RemoveItems(handles);
}

void BM_PushedValues_Unix(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    pushRounds(state, d.local.get());
}
BENCHMARK(BM_PushedValues_Unix)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PushedValues_InProcess(benchmark::State& state)
{
    softplc::core::EngineConfig config;
    config.cycleTime = std::chrono::milliseconds(1);
    auto engine = std::make_shared<softplc::core::Engine>(config);
    (void)engine->run();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    pushRounds(state, service.get());
    engine->stop();
}
BENCHMARK(BM_PushedValues_InProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
