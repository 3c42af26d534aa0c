/*
 * Moves a control's persisted properties in one direction chosen at construction: loading from a
 * StreamReader, saving to a StreamWriter, or loading from or saving to an IPropertyBag by name.
 * Reset assigns defaults without touching any store. The caller exchanges each property in turn.
 * The first failure is kept in m_status, and each later exchange returns false without touching
 * the store, so status can be checked once at the end. Streams are positional, so saving and
 * loading must exchange the same properties in the same order. Bags look values up by name, fall
 * back to defaults for missing ones and list mistyped ones in m_unreadable.
 */
#include "platform/hosting/PropExchange.h"

#include "platform/hosting/Interfaces.h"
#include "platform/hosting/StreamReader.h"
#include "platform/hosting/StreamWriter.h"

namespace platform::hosting {

namespace {

template <typename T>
platform::com::Variant toVariant(const T& v)
{
    return platform::com::Variant(v);
}

// This exact-match overload beats the template, so a uint32 is stored as VT_UI4 through fromUI4.
platform::com::Variant toVariant(std::uint32_t v) { return platform::com::Variant::fromUI4(v); }

} // namespace

PropExchange::PropExchange(StreamReader& reader)
    : m_mode(Mode::Load)
    , m_store(Store::Stream)
    , m_reader(&reader)
{}

PropExchange::PropExchange(StreamWriter& writer)
    : m_mode(Mode::Save)
    , m_store(Store::Stream)
    , m_writer(&writer)
{}

PropExchange::PropExchange(Mode mode, IPropertyBag* bag)
    : m_mode(mode == Mode::Save ? Mode::Save : Mode::Load)
    , m_store(Store::Bag)
    , m_bag(bag)
{
    // A null bag fails at once, so every exchange returns false.
    if (!bag)
        m_status = E_POINTER;
}

void PropExchange::fail(HRESULT status)
{
    if (!failed())
        m_status = FAILED(status) ? status : E_FAIL;
}

PropExchange::BagRead PropExchange::readFromBag(std::string_view name, VARTYPE vt,
                                                platform::com::Variant& out)
{
    platform::com::Variant stored;
    if (HRESULT h = m_bag->Read(std::string(name), stored); FAILED(h)) {
        // Any read failure other than memory exhaustion counts as a missing value, which lets a
        // default apply.
        if (h != E_OUTOFMEMORY)
            return BagRead::Missing;
        fail(h);
        return BagRead::Unreadable;
    }
    // VT_VARIANT keeps the stored value with whatever type it has.
    if (vt == VT_VARIANT) {
        out = std::move(stored);
        return BagRead::Read;
    }
    if (HRESULT h = platform::com::Variant::changeType(out, stored, vt); FAILED(h)) {
        // One value a person mistyped does not cost the others.
        if (h == E_OUTOFMEMORY)
            fail(h);
        else
            m_unreadable.emplace_back(name);
        return BagRead::Unreadable;
    }
    return BagRead::Read;
}

bool PropExchange::writeToBag(std::string_view name, const platform::com::Variant& value)
{
    if (HRESULT h = m_bag->Write(std::string(name), value); FAILED(h)) {
        // A refused write fails the whole exchange, unlike a refused read.
        fail(h);
        return false;
    }
    return true;
}

// `read` and `write` move one value through the stream; a bag holds it as a
// Variant of type `vt`.
template <typename T, typename Read, typename Write>
bool PropExchange::exchangeValue(std::string_view name, T& value, const std::optional<T>& defaultValue,
                                 VARTYPE vt, Read read, Write write)
{
    // After the first failure, nothing more is read or written.
    if (failed())
        return false;
    switch (m_mode) {
    case Mode::Reset:
        // Values without a default are left as they are and report false.
        if (!defaultValue)
            return false;
        value = *defaultValue;
        return true;
    case Mode::Save:
        // Stream saves are positional, so the name is unused.
        if (m_store == Store::Stream) {
            if (HRESULT h = write(*m_writer, value); FAILED(h)) {
                fail(h);
                return false;
            }
            return true;
        }
        return writeToBag(name, toVariant(value));
    case Mode::Load:
        break;
    }
    if (m_store == Store::Stream) {
        // Reads into a temporary, so a failed read leaves value unchanged.
        T loaded{};
        if (HRESULT h = read(*m_reader, loaded); FAILED(h)) {
            fail(h);
            return false;
        }
        value = std::move(loaded);
        return true;
    }
    platform::com::Variant stored;
    switch (readFromBag(name, vt, stored)) {
    case BagRead::Read:
        break;
    case BagRead::Missing:
        // A missing value is not a failure: it takes the default, or stays unchanged and reports
        // false.
        if (!defaultValue)
            return false;
        value = *defaultValue;
        return true;
    case BagRead::Unreadable:
        return false; // the value stays as it was
    }
    // stored has already been converted to vt, so the accessor matches: an int16 was converted to
    // VT_I2 and is read with i2. The last branch is double, read as VT_R8.
    if constexpr (std::is_same_v<T, platform::com::Variant>)
        value = std::move(stored);
    else if constexpr (std::is_same_v<T, std::string>)
        value = stored.bstr();
    else if constexpr (std::is_same_v<T, bool>)
        value = stored.boolVal() != VARIANT_FALSE;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        value = stored.i2();
    else if constexpr (std::is_same_v<T, std::int32_t>)
        value = stored.i4();
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        value = stored.ui4();
    else if constexpr (std::is_same_v<T, float>)
        value = stored.r4();
    else
        value = stored.r8();
    return true;
}

namespace {

// Adapts the writer's void functions to the HRESULT that exchangeValue expects. Only writeVariant
// reports its own result.
template <typename T>
HRESULT writeOk(void (StreamWriter::*fn)(T), StreamWriter& w, T v)
{
    (w.*fn)(v);
    return S_OK;
}

} // namespace

bool PropExchange::exchange(std::string_view name, std::int16_t& value,
                            std::optional<std::int16_t> defaultValue)
{
    return exchangeValue(
        name, value, defaultValue, VT_I2, [](StreamReader& r, std::int16_t& v) { return r.readI16(v); },
        [](StreamWriter& w, std::int16_t v) { return writeOk(&StreamWriter::writeI16, w, v); });
}

bool PropExchange::exchange(std::string_view name, std::int32_t& value,
                            std::optional<std::int32_t> defaultValue)
{
    return exchangeValue(
        name, value, defaultValue, VT_I4, [](StreamReader& r, std::int32_t& v) { return r.readI32(v); },
        [](StreamWriter& w, std::int32_t v) { return writeOk(&StreamWriter::writeI32, w, v); });
}

bool PropExchange::exchange(std::string_view name, std::uint32_t& value,
                            std::optional<std::uint32_t> defaultValue)
{
    return exchangeValue(
        name, value, defaultValue, VT_UI4, [](StreamReader& r, std::uint32_t& v) { return r.readU32(v); },
        [](StreamWriter& w, std::uint32_t v) { return writeOk(&StreamWriter::writeU32, w, v); });
}

bool PropExchange::exchange(std::string_view name, float& value, std::optional<float> defaultValue)
{
    return exchangeValue(
        name, value, defaultValue, VT_R4, [](StreamReader& r, float& v) { return r.readFloat(v); },
        [](StreamWriter& w, float v) { return writeOk(&StreamWriter::writeFloat, w, v); });
}

bool PropExchange::exchange(std::string_view name, double& value, std::optional<double> defaultValue)
{
    return exchangeValue(
        name, value, defaultValue, VT_R8, [](StreamReader& r, double& v) { return r.readDouble(v); },
        [](StreamWriter& w, double v) { return writeOk(&StreamWriter::writeDouble, w, v); });
}

bool PropExchange::exchange(std::string_view name, bool& value, std::optional<bool> defaultValue)
{
    return exchangeValue(
        name, value, defaultValue, VT_BOOL, [](StreamReader& r, bool& v) { return r.readBool(v); },
        [](StreamWriter& w, bool v) { return writeOk(&StreamWriter::writeBool, w, v); });
}

bool PropExchange::exchange(std::string_view name, std::string& value,
                            std::optional<std::string> defaultValue)
{
    return exchangeValue(
        name, value, defaultValue, VT_BSTR, [](StreamReader& r, std::string& v) { return r.readString(v); },
        [](StreamWriter& w, const std::string& v) {
            w.writeString(v);
            return S_OK;
        });
}

bool PropExchange::exchange(std::string_view name, platform::com::Variant& value,
                            std::optional<platform::com::Variant> defaultValue)
{
    return exchangeValue(
        name, value, defaultValue, VT_VARIANT,
        [](StreamReader& r, platform::com::Variant& v) { return r.readVariant(v); },
        [](StreamWriter& w, const platform::com::Variant& v) { return w.writeVariant(v); });
}

bool PropExchange::exchangeVersion(std::string_view name, std::uint32_t& version, std::uint32_t current)
{
    if (failed())
        return false;
    // Saving writes current and Reset writes nothing. Both hand back current.
    if (!isLoading()) {
        std::uint32_t stored = current;
        if (isSaving() && !exchange(name, stored))
            return false;
        version = current;
        return true;
    }
    std::uint32_t loaded = current;
    // The default is current, so a bag without the value yields current. For example, a stream
    // saved with version 2 and loaded by code with current 3 gives 2, so the caller can read the
    // older layout.
    if (!exchange(name, loaded, current))
        return false;
    version = loaded;
    return true;
}

} // namespace platform::hosting
