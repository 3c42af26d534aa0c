#pragma once

// Array builders, element readers, recording sinks and event-loop waits for
// the tests (and benchmarks) of the engine's variable interfaces, whether
// served in this process or through the engine link.

#include "varctl/engine/EngineDispatch.h"

#include "platform/com/SafeArray.h"

#include <QCoreApplication>
#include <QtCore/qtestsupport_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

namespace softplc::test {

// A one-dimensional array variant of `vt` from `lower` on.
template <typename T>
platform::com::Variant arrayOf(VARTYPE vt, std::initializer_list<T> values, std::int32_t lower = 0)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(vt, static_cast<std::uint32_t>(values.size()), lower);
    std::int32_t i = lower;
    for (const T& v : values)
        *a.at(i++) = platform::com::Variant(v);
    return platform::com::Variant(std::move(a));
}

inline platform::com::Variant bstrs(std::initializer_list<const char*> names, std::int32_t lower = 0)
{
    return arrayOf(VT_BSTR, names, lower);
}

inline platform::com::Variant longs(std::initializer_list<std::int32_t> values, std::int32_t lower = 0)
{
    return arrayOf(VT_I4, values, lower);
}

inline platform::com::Variant floats(std::initializer_list<float> values, std::int32_t lower = 0)
{
    return arrayOf(VT_R4, values, lower);
}

inline platform::com::Variant variants(std::initializer_list<platform::com::Variant> values,
                                       std::int32_t lower = 0)
{
    return arrayOf(VT_VARIANT, values, lower);
}

inline platform::com::Variant zeros(std::size_t n, std::int32_t lower = 0)
{
    return platform::com::Variant(
        platform::com::SafeArray::vector(VT_I4, static_cast<std::uint32_t>(n), lower));
}

// Element `index` (caller's notation) of an array variant, also one passed by
// reference; VT_ERROR when absent.
inline platform::com::Variant at(const platform::com::Variant& array, std::int32_t index)
{
    platform::com::Variant out = platform::com::Variant::error(E_FAIL);
    if (const platform::com::SafeArray* a = array.target().array())
        (void)a->getElement(index, out);
    return platform::com::Variant(out.target());
}

// An element as a 32-bit integer whatever its integer type (-1 when absent).
inline std::int32_t intAt(const platform::com::Variant& array, std::int32_t index)
{
    platform::com::Variant v = at(array, index);
    if (FAILED(v.changeType(VT_I4)))
        return -1;
    return v.i4();
}

inline std::int32_t lowerOf(const platform::com::Variant& array)
{
    const platform::com::SafeArray* a = array.target().array();
    return a ? a->lower() : -99;
}

inline std::uint32_t countOf(const platform::com::Variant& array)
{
    const platform::com::SafeArray* a = array.target().array();
    return a ? a->count() : 0;
}

// Every element as a 32-bit integer, in order (-1 for one that is none).
inline std::vector<std::int32_t> intsOf(const platform::com::Variant& array)
{
    std::vector<std::int32_t> out;
    const std::int32_t lower = lowerOf(array);
    for (std::uint32_t i = 0; i < countOf(array); ++i)
        out.push_back(intAt(array, lower + static_cast<std::int32_t>(i)));
    return out;
}

// One value as OnDataChange delivered it.
struct Sample {
    std::int32_t clientHandle = 0;
    platform::com::Variant value;
    std::int32_t quality = 0;
    std::int32_t error = 0;
    std::chrono::steady_clock::time_point when;
};

// Which callback interface a delivery came through.
enum class SinkForm {
    Older,
    Newer
};

// Records every OnDataChange call, flattened to samples.
struct Recorder {
    struct Call {
        SinkForm form = SinkForm::Newer;
        std::thread::id thread;
        std::vector<Sample> samples;
        VARTYPE qualityType = VT_EMPTY;

        [[nodiscard]] std::vector<std::int32_t> qualities() const
        {
            std::vector<std::int32_t> out;
            for (const Sample& s : samples)
                out.push_back(s.quality);
            return out;
        }
    };
    std::vector<Call> calls;
    // Set by a test around its own calls, and by a sink around its onCall:
    // a delivery that arrives meanwhile is counted as nested.
    bool inside = false;
    int nestedCalls = 0;

    void record(SinkForm form, const platform::com::Variant& values, const platform::com::Variant& qualities,
                const platform::com::Variant& handles, const platform::com::Variant* errors)
    {
        if (inside)
            ++nestedCalls;
        Call call;
        call.form = form;
        call.thread = std::this_thread::get_id();
        call.qualityType = qualities.vt();
        const std::int32_t lower = lowerOf(values);
        for (std::int32_t i = lower; i < lower + static_cast<std::int32_t>(countOf(values)); ++i) {
            Sample s;
            s.clientHandle = intAt(handles, i);
            s.value = at(values, i);
            s.quality = intAt(qualities, i);
            s.error = errors ? intAt(*errors, i) : 0;
            s.when = std::chrono::steady_clock::now();
            call.samples.push_back(std::move(s));
        }
        calls.push_back(std::move(call));
    }

    // Samples of one client handle, in delivery order.
    [[nodiscard]] std::vector<Sample> of(std::int32_t clientHandle) const
    {
        std::vector<Sample> out;
        for (const Call& c : calls)
            for (const Sample& s : c.samples)
                if (s.clientHandle == clientHandle)
                    out.push_back(s);
        return out;
    }

    [[nodiscard]] std::size_t sampleCount() const
    {
        std::size_t n = 0;
        for (const Call& c : calls)
            n += c.samples.size();
        return n;
    }

    // The last value delivered for a client handle with the given quality.
    bool lastValue(std::int32_t clientHandle, std::int32_t quality, platform::com::Variant& out) const
    {
        for (auto c = calls.rbegin(); c != calls.rend(); ++c) {
            for (const Sample& s : c->samples) {
                if (s.clientHandle == clientHandle && s.quality == quality) {
                    out = s.value;
                    return true;
                }
            }
        }
        return false;
    }

    [[nodiscard]] bool sawQuality(std::int32_t clientHandle, std::int32_t quality) const
    {
        platform::com::Variant v;
        return lastValue(clientHandle, quality, v);
    }
};

// A sink that records each call, then runs `onCall` inside it (a test that
// calls back into the engine or runs an event loop from OnDataChange).
template <typename... Duals>
class RecordingSinkOf : public platform::com::ComObject<Duals...> {
public:
    Recorder recorder;
    std::function<void()> onCall;

protected:
    HRESULT take(SinkForm form, const platform::com::Variant& values, const platform::com::Variant& qualities,
                 const platform::com::Variant& clientHandles, const platform::com::Variant* errors)
    {
        recorder.record(form, values, qualities, clientHandles, errors);
        if (onCall) {
            const bool wasInside = std::exchange(recorder.inside, true);
            onCall();
            recorder.inside = wasInside;
        }
        return S_OK;
    }
};

// Answers the older callback interface only.
class OlderSink final : public RecordingSinkOf<varctl::engine::EngineDataSinkDual> {
public:
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& qualities,
                         const platform::com::Variant& clientHandles) override
    {
        return take(SinkForm::Older, values, qualities, clientHandles, nullptr);
    }
};

// Answers the newer callback interface only.
class NewerSink final : public RecordingSinkOf<varctl::engine::EngineDataSink2Dual> {
public:
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& reserved1,
                         const platform::com::Variant& clientHandles, const platform::com::Variant& qualities,
                         const platform::com::Variant& reserved2,
                         const platform::com::Variant& errors) override
    {
        reservedTypes = {reserved1.vt(), reserved2.vt()};
        return take(SinkForm::Newer, values, qualities, clientHandles, &errors);
    }

    std::pair<VARTYPE, VARTYPE> reservedTypes{VT_ERROR, VT_ERROR};
};

// Answers both callback interfaces; each call's form tells which one the
// caller picked.
class EitherSink final
    : public RecordingSinkOf<varctl::engine::EngineDataSink2Dual, varctl::engine::EngineDataSinkDual> {
public:
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& qualities,
                         const platform::com::Variant& clientHandles) override
    {
        return take(SinkForm::Older, values, qualities, clientHandles, nullptr);
    }
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant&,
                         const platform::com::Variant& clientHandles, const platform::com::Variant& qualities,
                         const platform::com::Variant&, const platform::com::Variant& errors) override
    {
        return take(SinkForm::Newer, values, qualities, clientHandles, &errors);
    }
};

// Processes events until `done` holds (false after `timeoutMs`).
template <typename Predicate>
bool waitFor(Predicate done, int timeoutMs = 10000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

} // namespace softplc::test
