/*
 * Test helpers that build one-dimensional SafeArray variants with a chosen lower bound, read their
 * elements back, and record OnDataChange deliveries from the older and newer sink interfaces. Each
 * sink hands every call to a Recorder, which flattens it into per-handle Samples and notes the
 * calling thread and quality array type. An optional onCall hook runs after recording with
 * Recorder::inside set, so a delivery that re-enters the sink during the hook is counted as
 * nested. waitFor pumps Qt events so queued deliveries can run while a test waits.
 */
#pragma once

// Array builders, element readers and recording sinks for the variable
// service tests.

#include "softplc/core/Engine.h"
#include "softplc/service/VariableService.h"

#include "platform/com/SafeArray.h"

#include <QCoreApplication>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace softplc::testing {

// Elements are stored at indices lower to lower+n-1, so bstrs({"a","b"}, 1) fills indices 1 and 2;
// longs and variants fill their arrays the same way.
inline platform::com::Variant bstrs(std::initializer_list<const char*> names, std::int32_t lower = 0)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(VT_BSTR, static_cast<std::uint32_t>(names.size()), lower);
    std::int32_t i = lower;
    for (const char* n : names)
        *a.at(i++) = platform::com::Variant(n);
    return platform::com::Variant(std::move(a));
}

inline platform::com::Variant longs(std::initializer_list<std::int32_t> values, std::int32_t lower = 0)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(VT_I4, static_cast<std::uint32_t>(values.size()), lower);
    std::int32_t i = lower;
    for (std::int32_t v : values)
        *a.at(i++) = platform::com::Variant(v);
    return platform::com::Variant(std::move(a));
}

// The array is created with n elements and none are written, so each keeps whatever VT_I4 value
// SafeArray::vector gives it.
inline platform::com::Variant zeros(std::size_t n, std::int32_t lower = 0)
{
    return platform::com::Variant(
        platform::com::SafeArray::vector(VT_I4, static_cast<std::uint32_t>(n), lower));
}

// Unlike the other builders there is no lower parameter, so elements start at index 0.
inline platform::com::Variant floats(std::initializer_list<float> values)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(VT_R4, static_cast<std::uint32_t>(values.size()));
    std::int32_t i = 0;
    for (float v : values)
        *a.at(i++) = platform::com::Variant(v);
    return platform::com::Variant(std::move(a));
}

inline platform::com::Variant variants(std::initializer_list<platform::com::Variant> values,
                                       std::int32_t lower = 0)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(VT_VARIANT, static_cast<std::uint32_t>(values.size()), lower);
    std::int32_t i = lower;
    for (const platform::com::Variant& v : values)
        *a.at(i++) = v;
    return platform::com::Variant(std::move(a));
}

// Element `index` (caller's notation) of an array variant; VT_ERROR when absent.
inline platform::com::Variant at(const platform::com::Variant& array, std::int32_t index)
{
    // The result of getElement is discarded; because out starts as VT_ERROR, a variant that holds
    // no array yields that error value.
    platform::com::Variant out = platform::com::Variant::error(E_FAIL);
    if (const platform::com::SafeArray* a = array.array())
        (void)a->getElement(index, out);
    return out;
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
    // The -99 sentinel lets a test tell a non-array apart from a real lower bound such as 0 or 1.
    return array.array() ? array.array()->lower() : -99;
}

inline std::uint32_t countOf(const platform::com::Variant& array)
{
    return array.array() ? array.array()->count() : 0;
}

// One value as OnDataChange delivered it.
struct Sample {
    std::int32_t clientHandle = 0;
    platform::com::Variant value;
    std::int32_t quality = 0;
    std::int32_t error = 0;
    std::chrono::steady_clock::time_point when;
};

// Records every OnDataChange call, flattened to samples.
struct Recorder {
    // One OnDataChange invocation: the thread it ran on, its samples and the VARTYPE of its
    // quality argument.
    struct Call {
        std::thread::id thread;
        std::vector<Sample> samples;
        VARTYPE qualityType = VT_EMPTY;
    };
    std::vector<Call> calls;
    bool inside = false;
    int nestedCalls = 0; // calls that arrived while another was running

    void record(const platform::com::Variant& values, const platform::com::Variant& qualities,
                const platform::com::Variant& handles, const platform::com::Variant* errors)
    {
        if (inside)
            ++nestedCalls;
        Call call;
        call.thread = std::this_thread::get_id();
        call.qualityType = qualities.vt();
        const platform::com::SafeArray* v = values.array();
        // The loop walks the bounds of values and reads handles, qualities and errors at the same
        // index, so those arrays are expected to share its lower bound. A variant without an array
        // still appends a Call with no samples.
        for (std::int32_t i = v ? v->lower() : 0; v && i <= v->upper(); ++i) {
            Sample s;
            s.clientHandle = intAt(handles, i);
            s.value = at(values, i);
            s.quality = intAt(qualities, i);
            // OlderSink passes no errors array, so its samples always have error 0.
            s.error = errors ? intAt(*errors, i) : 0;
            // Each sample gets its own timestamp, so tests can measure the spacing between
            // deliveries.
            s.when = std::chrono::steady_clock::now();
            call.samples.push_back(std::move(s));
        }
        calls.push_back(std::move(call));
    }

    // Samples of one client handle, in delivery order.
    std::vector<Sample> of(std::int32_t clientHandle) const
    {
        std::vector<Sample> out;
        for (const Call& c : calls)
            for (const Sample& s : c.samples)
                if (s.clientHandle == clientHandle)
                    out.push_back(s);
        return out;
    }

    std::size_t sampleCount() const
    {
        std::size_t n = 0;
        for (const Call& c : calls)
            n += c.samples.size();
        return n;
    }
};

// Sink for the older interface, which has no errors argument; it records every call and always
// returns S_OK.
class OlderSink final : public platform::com::ComObject<varctl::engine::EngineDataSinkDual> {
public:
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& qualities,
                         const platform::com::Variant& clientHandles) override
    {
        recorder.record(values, qualities, clientHandles, nullptr);
        if (onCall) {
            // inside stays true only while onCall runs, so an OnDataChange entered from within the
            // hook adds one to nestedCalls.
            recorder.inside = true;
            onCall();
            recorder.inside = false;
        }
        return S_OK;
    }

    Recorder recorder;
    std::function<void()> onCall;
};

class NewerSink final : public platform::com::ComObject<varctl::engine::EngineDataSink2Dual> {
public:
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& reserved1,
                         const platform::com::Variant& clientHandles, const platform::com::Variant& qualities,
                         const platform::com::Variant& reserved2,
                         const platform::com::Variant& errors) override
    {
        recorder.record(values, qualities, clientHandles, &errors);
        // Only the latest call's reserved argument types are kept; until the first call both stay
        // VT_ERROR.
        reservedTypes = {reserved1.vt(), reserved2.vt()};
        if (onCall) {
            recorder.inside = true;
            onCall();
            recorder.inside = false;
        }
        return S_OK;
    }

    Recorder recorder;
    std::function<void()> onCall;
    std::pair<VARTYPE, VARTYPE> reservedTypes{VT_ERROR, VT_ERROR};
};

// Processes events until `done` holds (false after `timeoutMs`).
template <typename Predicate>
bool waitFor(Predicate done, int timeoutMs = 5000)
{
    // QTest::qWaitFor keeps processing events between checks of the predicate and returns false if
    // it still fails after timeoutMs.
    return QTest::qWaitFor(done, timeoutMs);
}

} // namespace softplc::testing
