// ReadVariable of the data control as a late-bound host calls it (through
// IDispatch::Invoke, the value and state by reference) next to the bare
// one-item ReadItems of the same engine: in this process, and through
// softplcd on its local socket. The variable changes at every call, as the
// operator program's reads of inputs and outputs do.
#include "tests/softplc/server/SoftplcdProcess.h"

#include "varctl/control/QzDataCtrl.h"

#include "varctl/engine/EngineInterfaces.h"

#include "softplc/core/Engine.h"
#include "softplc/service/VariableService.h"

#include "platform/com/ObjectLookup.h"
#include "platform/com/SafeArray.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <array>

using platform::com::ComPtr;
using platform::com::Variant;
using softplc::test::binDir;
using softplc::test::SoftplcdProcess;
using varctl::control::CQzDataCtrl;

namespace {

// Read in turn by index modulo 4, so each call names a different variable than the one before it.
constexpr std::array<const char*, 4> Names{"QB0", "I0.0", "I0.1", "I1"};

// One engine object, in this process or a proxy to softplcd.
class Engines {
public:
    static Engines& instance()
    {
        // Built on first use, once per process. Each benchmark calls it before its loop, so
        // starting the engine and daemon is never timed.
        static Engines e;
        return e;
    }

    // Set even when the daemon path fails; in that case `daemon` stays null and `error` gives the
    // reason.
    ComPtr<IUnknown> inProcess;
    ComPtr<IUnknown> daemon;
    QString error;

private:
    Engines()
    {
        softplc::core::EngineConfig config;
        config.cycleTime = std::chrono::milliseconds(5);
        m_engine = std::make_shared<softplc::core::Engine>(config);
        (void)m_engine->loadProgram("tank");
        (void)m_engine->run();
        inProcess = softplc::service::createVariableService(m_engine);

        QProcess regsvr;
        // Registers the link library silently. A timeout after 30 seconds or a non-zero exit ends
        // setup with the daemon unset.
        regsvr.start(binDir() + "/regsvr", {"/s", binDir() + "/libsoftplc_link.so"});
        if (!regsvr.waitForFinished(30000) || regsvr.exitCode() != 0) {
            error = "regsvr failed";
            return;
        }
        if (!m_daemon.start({"--program", "tank", "--cycle-ms", "5"}, &error))
            return;
        // Obtains the proxy to softplcd by name; this is reached only after the daemon has
        // started.
        if (FAILED(platform::com::getObject("@Orvik", BindOptions{}, daemon)))
            error = "cannot bind @Orvik";
    }

    std::shared_ptr<softplc::core::Engine> m_engine;
    SoftplcdProcess m_daemon;
};

// A control whose every lookup finds `engine`.
ComPtr<CQzDataCtrl> ControlOn(const ComPtr<IUnknown>& engine)
{
    auto control = platform::com::makeObject<CQzDataCtrl>();
    control->SetShowErrorBoxes(false);
    control->SetObjectLookup([engine](const std::string&, const BindOptions&, ComPtr<IUnknown>& out) {
        out = engine;
        return S_OK;
    });
    return control;
}

// The DISPID is looked up once, outside the loop, so each timed call is one Invoke with four
// arguments: the name, value and state by reference, and a zero.
void ReadVariableInvoke(benchmark::State& state, const ComPtr<IUnknown>& engine, const QString& error)
{
    if (!engine) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    auto control = ControlOn(engine);
    IDispatch* d = control->dispatch();
    DISPID id = 0;
    const std::string member = "ReadVariable";
    if (FAILED(d->GetIDsOfNames(platform::com::Guid{}, &member, 1, LOCALE_USER_DEFAULT, &id))) {
        state.SkipWithError("no ReadVariable");
        return;
    }
    Variant value;
    std::int32_t itemState = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        DispParams params;
        params.args = {Variant(Names[i++ % Names.size()]), Variant::byRef(&value), Variant::byRef(&itemState),
                       Variant(std::int32_t(0))};
        Variant result;
        // A non-zero return code from ReadVariable counts as a failure, just as a failed HRESULT
        // does.
        if (FAILED(d->Invoke(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &result, nullptr, nullptr)) ||
            result.i4() != 0) {
            state.SkipWithError("ReadVariable failed");
            return;
        }
        benchmark::DoNotOptimize(value);
    }
}

void BareReadItems(benchmark::State& state, const ComPtr<IUnknown>& engine, const QString& error)
{
    // A null engine and an engine without IEngineVariables2 both skip, reporting the setup error.
    auto variables = engine ? engine.queryInterface<IEngineVariables2>() : ComPtr<IEngineVariables2>();
    if (!variables) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // The one-name array is built inside the loop, so its cost is timed, as a host would pay
        // it on each read.
        platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, 1);
        (void)names.putElement(0, Variant(Names[i++ % Names.size()]));
        Variant values, errors, qualities, r1, r2;
        if (FAILED(variables->ReadItems(Variant(std::move(names)), Variant::missing(), 0, &values, &errors,
                                        &qualities, &r1, &r2))) {
            state.SkipWithError("ReadItems failed");
            return;
        }
        benchmark::DoNotOptimize(values);
    }
}

void BM_ReadItems_InProcess(benchmark::State& state)
{
    BareReadItems(state, Engines::instance().inProcess, "no engine");
}
// Wall time is measured, which includes the socket round trip in the softplcd variants.
BENCHMARK(BM_ReadItems_InProcess)->UseRealTime();

void BM_ReadVariableInvoke_InProcess(benchmark::State& state)
{
    ReadVariableInvoke(state, Engines::instance().inProcess, "no engine");
}
BENCHMARK(BM_ReadVariableInvoke_InProcess)->UseRealTime();

void BM_ReadItems_Softplcd(benchmark::State& state)
{
    BareReadItems(state, Engines::instance().daemon, Engines::instance().error);
}
BENCHMARK(BM_ReadItems_Softplcd)->UseRealTime();

void BM_ReadVariableInvoke_Softplcd(benchmark::State& state)
{
    ReadVariableInvoke(state, Engines::instance().daemon, Engines::instance().error);
}
BENCHMARK(BM_ReadVariableInvoke_Softplcd)->UseRealTime();

} // namespace
