// Values per second into bound widget properties: 1,000 spin boxes on a
// hosted form, each bound by the data control to a memory word that the
// engine's program changes every cycle, next to the baseline of the same
// 1,000 items delivered bare to one sink of the engine's variable service.

#include "varctl/control/ControlIds.h"
#include "varctl/control/QzDataCtrl.h"

#include "bench/WordCounter.h"

#include "softplc/core/Engine.h"
#include "softplc/core/ImageView.h"
#include "softplc/core/Program.h"
#include "softplc/service/VariableService.h"

#include "platform/com/SafeArray.h"
#include "platform/hosting/ClassTable.h"
#include "platform/hosting/Form.h"

#include <QApplication>
#include <QEventLoop>
#include <QSpinBox>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace softplc::core;
using platform::com::ComPtr;
using platform::com::SafeArray;
using platform::com::Variant;

constexpr int kBindings = 1000;

std::shared_ptr<Engine> RunningEngine()
{
    EngineConfig config;
    // Two bytes of memory per bound word: 1,000 words take 2,000 bytes.
    config.memoryBytes = 2 * kBindings;
    config.cycleTime = std::chrono::milliseconds(1);
    auto engine = std::make_shared<Engine>(config);
    // The program gets the same count as the widgets, so each spin box has its own word that
    // changes every cycle.
    engine->setProgram(std::make_unique<bench::WordCounter>(kBindings));
    // A null return makes each benchmark skip with an error instead of waiting on an engine that
    // never delivers.
    return engine->run() ? engine : nullptr;
}

// Counts every element of each delivered value array; the other five arguments are ignored and
// every call reports S_OK.
class CountingSink final : public platform::com::ComObject<varctl::engine::EngineDataSink2Dual> {
public:
    HRESULT OnDataChange(const Variant& values, const Variant&, const Variant&, const Variant&,
                         const Variant&, const Variant&) override
    {
        // A call whose values are not an array adds nothing to the count.
        if (const SafeArray* a = values.array())
            delivered += a->count();
        return S_OK;
    }
    std::uint64_t delivered = 0;
};

// Counts what `counter` grows by while the loop runs, each iteration waiting
// for kBindings more; the first values of every item are in before it starts.
template <typename Counter>
void CountDeliveries(benchmark::State& state, const Counter& counter)
{
    // Sleeps in the Qt event loop until the counter reaches `target`; the count only grows while
    // this loop runs.
    const auto waitFor = [&counter](std::uint64_t target) {
        while (counter() < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    waitFor(kBindings);
    const std::uint64_t start = counter();
    for (auto _ : state)
        waitFor(counter() + kBindings);
    // Any overshoot is counted too: three iterations that move the count from 1,000 to 4,050
    // report 3,050 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(counter() - start));
}

// Baseline: the same items as the newer link advises them, to a bare sink.
void BM_BareDelivery(benchmark::State& state)
{
    const auto engine = RunningEngine();
    if (!engine) {
        state.SkipWithError("engine does not run");
        return;
    }
    auto service = platform::com::makeObject<softplc::service::VariableService>(engine);
    auto sink = platform::com::makeObject<CountingSink>();
    IEngineVariables2* v = service.get();

    // Client handles run from 1 to kBindings, one per word name at the same index.
    SafeArray names = SafeArray::vector(VT_BSTR, kBindings);
    SafeArray clients = SafeArray::vector(VT_I4, kBindings);
    for (int i = 0; i < kBindings; ++i) {
        *names.at(i) = Variant(bench::counterWord(i));
        *clients.at(i) = Variant(std::int32_t{i + 1});
    }
    // CreateItems fills these kBindings server handles, which AdviseItems then takes.
    Variant handles(SafeArray::vector(VT_I4, kBindings));
    Variant namesV(std::move(names)), canonical, types, errors, revised;
    if (FAILED(v->CreateItems(&handles, &namesV, &canonical, &types, &errors))) {
        state.SkipWithError("items not made");
        return;
    }
    // The cookie from AdviseItems is the only way to end this advise in Unadvise.
    std::int32_t cookie = 0;
    if (FAILED(v->AdviseItems(Variant::missing(), handles, Variant(std::move(clients)), sink->unknown(), 0,
                              Variant(SafeArray::vector(VT_R4, kBindings)),
                              Variant(SafeArray::vector(VT_I4, kBindings)), &revised, &cookie, &errors,
                              Variant::missing()))) {
        state.SkipWithError("advise failed");
        return;
    }
    CountDeliveries(state, [&] { return sink->delivered; });
    (void)v->Unadvise(cookie);
    engine->stop();
}
BENCHMARK(BM_BareDelivery)->UseRealTime()->Unit(benchmark::kMillisecond);

// The binding layer: link, handle table, bound control, widget adapter, widget.
void BM_BoundWidgetProperties(benchmark::State& state)
{
    const auto engine = RunningEngine();
    if (!engine) {
        state.SkipWithError("engine does not run");
        return;
    }
    auto service = platform::com::makeObject<softplc::service::VariableService>(engine);
    // The class must be in the global table before form.addControl can create it by this id. The
    // returned cookie removes it only after the form's scope has closed.
    const std::uint32_t cookie = platform::hosting::ClassTable::global().add<varctl::control::CQzDataCtrl>(
        varctl::control::kClsidQzData);
    {
        // The inner scope destroys the form and its widgets before the class is taken out of the
        // table.
        platform::hosting::Form form;
        ComPtr<IUnknown> object;
        if (FAILED(form.addControl(varctl::control::kClsidQzData, "QzData1", &object))) {
            state.SkipWithError("no data control");
            return;
        }
        // Goes from the DQzData interface straight to the implementing class, so the control's own
        // setters can be called.
        auto* control = static_cast<varctl::control::CQzDataCtrl*>(
            object.queryInterface<varctl::control::DQzData>().get());
        control->SetShowErrorBoxes(false);
        const ComPtr<IUnknown> engineObject(service->unknown());
        // Every lookup returns the one variable service, whatever name or options it is given.
        control->SetObjectLookup(
            [engineObject](const std::string&, const BindOptions&, ComPtr<IUnknown>& out) {
                out = engineObject;
                return S_OK;
            });

        // One shared count for all spin boxes, raised only when a value actually changes.
        std::uint64_t changed = 0;
        for (int i = 0; i < kBindings; ++i) {
            auto* spin = new QSpinBox;
            // QSpinBox clamps values outside this range. Setting the value it already holds emits
            // no valueChanged, so such deliveries are not counted.
            spin->setRange(0, 0x3FFF);
            QObject::connect(spin, &QSpinBox::valueChanged, [&changed] { ++changed; });
            const QString name = QStringLiteral("Spin%1").arg(i);
            (void)form.addWidget(spin, name);
            SafeArray row = SafeArray::vector(VT_BSTR, 4);
            *row.at(0) = Variant("value");
            *row.at(1) = Variant(bench::counterWord(i));
            *row.at(2) = Variant("0");
            *row.at(3) = Variant("0");
            // Any result other than S_OK, including other success codes, skips the benchmark.
            if (control->ConnectObject(form.dispatch(name).get(), Variant(std::move(row))) != S_OK) {
                state.SkipWithError("binding failed");
                return;
            }
        }
        CountDeliveries(state, [&] { return changed; });
        (void)control->Disconnect();
    }
    // Runs only on the normal path; an early return inside the scope leaves the class registered.
    platform::hosting::ClassTable::global().remove(cookie);
    engine->stop();
}
BENCHMARK(BM_BoundWidgetProperties)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Without a display the widgets still work on the offscreen platform; a platform set
    // explicitly is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before any benchmark creates a form or spin box.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
