// Read of one variable through each engine link kind, next to the bare
// ReadItems of the same engine that the links are built on: on the variable
// service in this process and on a proxy to softplcd. Every iteration reads
// the next of 64 variables, and the baseline builds its one-name array per
// call as the links do, so that no cache of the last list serves either.
#include "tests/softplc/server/SoftplcdProcess.h"
#include "tests/varctl/link/RecordingOwner.h"

#include "varctl/link/ServVar2.h"
#include "varctl/link/Server.h"

#include "softplc/core/Engine.h"
#include "softplc/service/VariableService.h"

#include "platform/com/ObjectLookup.h"
#include "platform/com/SafeArray.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::com::ComPtr;
using platform::com::SafeArray;
using platform::com::Variant;
using varctl::link::CServer;
using varctl::link::CServVar2;
using varctl::link::EngineLinkPtr;
using varctl::link::test::RecordingOwner;

const std::vector<std::string>& VariableNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 64; ++i)
            n.push_back("MW" + std::to_string(i * 2));
        return n;
    }();
    return names;
}

// The engine objects both places offer, made once.
class Engines {
public:
    static Engines& Instance()
    {
        static Engines e;
        return e;
    }

    ComPtr<IUnknown> inProcess;
    ComPtr<IUnknown> daemon;
    std::string error;

private:
    Engines()
    {
        m_engine = std::make_shared<softplc::core::Engine>();
        (void)m_engine->run(); // good qualities, as a caller of a running engine gets
        inProcess = softplc::service::createVariableService(m_engine);

        QProcess regsvr;
        regsvr.start(softplc::test::binDir() + "/regsvr",
                     {"/s", softplc::test::binDir() + "/libsoftplc_link.so"});
        if (!regsvr.waitForFinished(30000) || regsvr.exitCode() != 0) {
            error = "regsvr failed";
            return;
        }
        QString why;
        if (!m_daemon.start({"--program", "none", "--cycle-ms", "5"}, &why)) {
            error = why.toStdString();
            return;
        }
        if (FAILED(platform::com::getObject("@Orvik", BindOptions{}, daemon)))
            error = "cannot bind @Orvik";
    }

    std::shared_ptr<softplc::core::Engine> m_engine;
    softplc::test::SoftplcdProcess m_daemon;
};

enum class Place {
    InProcess,
    Daemon
};
enum class Kind {
    Server,
    ServVar2
};

IUnknown* EngineAt(Place place, benchmark::State& state)
{
    Engines& e = Engines::Instance();
    IUnknown* object = place == Place::InProcess ? e.inProcess.get() : e.daemon.get();
    if (!object)
        state.SkipWithError(e.error.c_str());
    return object;
}

// Baseline: the newer interface's ReadItems by name, one name per call.
void BareReadItems(benchmark::State& state, Place place)
{
    IUnknown* object = EngineAt(place, state);
    if (!object)
        return;
    auto variables = platform::com::queryInterface<IEngineVariables2>(object);
    const auto& names = VariableNames();
    std::size_t i = 0;
    for (auto _ : state) {
        SafeArray one = SafeArray::vector(VT_BSTR, 1);
        one.elements()[0] = Variant(names[i++ % names.size()]);
        Variant values, errors, qualities, unread1, unread2;
        if (FAILED(variables->ReadItems(Variant(std::move(one)), Variant::missing(), 0, &values, &errors,
                                        &qualities, &unread1, &unread2))) {
            state.SkipWithError("ReadItems failed");
            return;
        }
    }
}

void LinkRead(benchmark::State& state, Place place, Kind kind)
{
    IUnknown* object = EngineAt(place, state);
    if (!object)
        return;
    RecordingOwner owner;
    EngineLinkPtr link = kind == Kind::Server ? CServer::Create() : CServVar2::Create();
    if (FAILED(link->Attach(&owner, object))) {
        state.SkipWithError("Attach failed");
        return;
    }
    const auto& names = VariableNames();
    std::size_t i = 0;
    for (auto _ : state) {
        Variant value;
        std::int32_t itemState = 0;
        if (FAILED(link->Read(names[i++ % names.size()], 0, &value, &itemState))) {
            state.SkipWithError("Read failed");
            return;
        }
    }
}

void BM_BareReadItems_InProcess(benchmark::State& s) { BareReadItems(s, Place::InProcess); }
void BM_CServVar2Read_InProcess(benchmark::State& s) { LinkRead(s, Place::InProcess, Kind::ServVar2); }
void BM_CServerRead_InProcess(benchmark::State& s) { LinkRead(s, Place::InProcess, Kind::Server); }
void BM_BareReadItems_Softplcd(benchmark::State& s) { BareReadItems(s, Place::Daemon); }
void BM_CServVar2Read_Softplcd(benchmark::State& s) { LinkRead(s, Place::Daemon, Kind::ServVar2); }
void BM_CServerRead_Softplcd(benchmark::State& s) { LinkRead(s, Place::Daemon, Kind::Server); }

BENCHMARK(BM_BareReadItems_InProcess);
BENCHMARK(BM_CServVar2Read_InProcess);
BENCHMARK(BM_CServerRead_InProcess);
BENCHMARK(BM_BareReadItems_Softplcd)->UseRealTime();
BENCHMARK(BM_CServVar2Read_Softplcd)->UseRealTime();
BENCHMARK(BM_CServerRead_Softplcd)->UseRealTime();

} // namespace
