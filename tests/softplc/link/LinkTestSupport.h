/*
 * Builds one-dimensional safe arrays from initializer lists, unwraps returned arrays into plain
 * vectors, and waits on the Qt event loop. bstrs and arrayOf fill the array element by element
 * from index 0 in list order. intsOf and elementOf first follow a by-reference variant through
 * target(). RecordingSink turns each data-change callback, of either signature, into a Delivery of
 * parallel vectors that lastValue searches from the newest delivery back.
 */
#pragma once

// Arrays, a recording callback object and event-loop waits for the link tests.

#include "varctl/engine/EngineDispatch.h"

#include "platform/com/SafeArray.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace softplc::test {

inline platform::com::Variant bstrs(std::initializer_list<const char*> list)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(VT_BSTR, static_cast<std::uint32_t>(list.size()));
    std::int32_t i = 0;
    for (const char* s : list)
        (void)a.putElement(i++, platform::com::Variant(s));
    return platform::com::Variant(std::move(a));
}

// Each element is wrapped in a Variant of T's own type, while vt sets the array's element type, as
// in arrayOf(VT_R4, {0.0f}) for a float array.
template <typename T>
platform::com::Variant arrayOf(VARTYPE vt, std::initializer_list<T> list)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(vt, static_cast<std::uint32_t>(list.size()));
    std::int32_t i = 0;
    for (T v : list)
        (void)a.putElement(i++, platform::com::Variant(v));
    return platform::com::Variant(std::move(a));
}

inline platform::com::Variant ints(std::initializer_list<std::int32_t> list) { return arrayOf(VT_I4, list); }

// An element that can't be converted to VT_I4 is stored as -1, so the result keeps one entry per
// element and stays aligned with the array. A non-array or a null array gives an empty vector.
inline std::vector<std::int32_t> intsOf(const platform::com::Variant& v)
{
    std::vector<std::int32_t> out;
    const platform::com::Variant& t = v.target();
    if (!t.isArray() || !t.array())
        return out;
    for (const platform::com::Variant& e : t.array()->elements()) {
        platform::com::Variant c;
        out.push_back(SUCCEEDED(platform::com::Variant::changeType(c, e, VT_I4)) ? c.i4() : -1);
    }
    return out;
}

// Returns an empty Variant for a non-array or an index past the end, and follows a by-reference
// element through target().
inline platform::com::Variant elementOf(const platform::com::Variant& v, std::size_t i)
{
    const platform::com::Variant& t = v.target();
    if (!t.isArray() || !t.array() || i >= t.array()->size())
        return {};
    return t.array()->elements()[i].target();
}

// Pumps the event loop until `done` or the time is up.
inline bool waitUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Each pass handles events for up to 20 ms and then sleeps 2 ms, so done() is checked on
        // this thread between passes. The timeout is only as exact as one pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Records every OnDataChange, of either callback interface.
class RecordingSink final : public platform::com::ComObject<varctl::engine::EngineDataSink2Dual,
                                                            varctl::engine::EngineDataSinkDual> {
public:
    // kind is 1 for the three-argument callback and 2 for the six-argument one. The three vectors
    // are parallel: index i describes one item.
    struct Delivery {
        int kind = 2;
        std::vector<std::int32_t> clientHandles;
        std::vector<std::int32_t> qualities;
        std::vector<platform::com::Variant> values;
    };

    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& qualities,
                         const platform::com::Variant& clientHandles) override
    {
        record(1, values, qualities, clientHandles);
        return S_OK;
    }
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant&,
                         const platform::com::Variant& clientHandles, const platform::com::Variant& qualities,
                         const platform::com::Variant&, const platform::com::Variant&) override
    {
        record(2, values, qualities, clientHandles);
        return S_OK;
    }

    std::vector<Delivery> deliveries;
    bool insideCall = false; // set by a test around its calls

    // The last value delivered for a client handle with the given quality.
    bool lastValue(std::int32_t clientHandle, std::int32_t quality, platform::com::Variant& out) const
    {
        // The search starts from the newest delivery and the first match wins, so an older value
        // with the same handle and quality is ignored.
        for (auto d = deliveries.rbegin(); d != deliveries.rend(); ++d) {
            for (std::size_t i = 0; i < d->clientHandles.size(); ++i) {
                if (d->clientHandles[i] == clientHandle && d->qualities[i] == quality) {
                    out = d->values[i];
                    return true;
                }
            }
        }
        return false;
    }
    bool sawQuality(std::int32_t clientHandle, std::int32_t quality) const
    {
        platform::com::Variant v;
        return lastValue(clientHandle, quality, v);
    }
    // Counts callbacks that arrived while a test had insideCall set, that is, during the test's
    // own call.
    int deliveredWhileInsideCall = 0;

private:
    void record(int kind, const platform::com::Variant& values, const platform::com::Variant& qualities,
                const platform::com::Variant& clientHandles)
    {
        if (insideCall)
            ++deliveredWhileInsideCall;
        Delivery d;
        d.kind = kind;
        d.clientHandles = intsOf(clientHandles);
        d.qualities = intsOf(qualities);
        // Values are taken by position, one for each client handle. elementOf yields an empty
        // Variant where the values array is shorter.
        for (std::size_t i = 0; i < d.clientHandles.size(); ++i)
            d.values.push_back(elementOf(values, i));
        deliveries.push_back(std::move(d));
    }
};

} // namespace softplc::test
