#pragma once

#include "platform/com/Variant.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IPropertyBag;

namespace platform::hosting {

class StreamReader;
class StreamWriter;

// One pass of a control's property exchange. The control describes its
// persisted properties once, in order, and the same description loads, saves
// or resets them:
//
//   px.exchange("AutoConnect", m_autoConnect, true);
//   px.exchange("ControlEngine", m_engine);          // no default
//
// Load: from a binary stream the values come in sequence (names are ignored);
// from a property bag by name, and a missing name takes the default when
// there is one, else the value stays. A bag value that cannot be read as its
// property's type (text where a number belongs) leaves the property as it
// was, is listed in unreadable(), and the rest loads. Save writes every
// value. Reset sets every value that has a default and leaves the others.
// After the first failure the exchange is failed: later calls do nothing and
// return false, and the control puts its previous state back.
class PropExchange {
public:
    enum class Mode {
        Load,
        Save,
        Reset
    };
    enum class Store {
        Stream,
        Bag,
        None
    };

    explicit PropExchange(StreamReader& reader);
    explicit PropExchange(StreamWriter& writer);
    // Mode::Load or Mode::Save by name.
    PropExchange(Mode mode, IPropertyBag* bag);
    static PropExchange reset() { return PropExchange(); }

    Mode mode() const { return m_mode; }
    Store store() const { return m_store; }
    bool isLoading() const { return m_mode == Mode::Load; }
    bool isSaving() const { return m_mode == Mode::Save; }
    bool isResetting() const { return m_mode == Mode::Reset; }
    HRESULT status() const { return m_status; }
    bool failed() const { return FAILED(m_status); }
    // Marks the exchange failed (a control's own check of what it loaded).
    void fail(HRESULT status);
    // Names whose bag value was skipped because it could not be read.
    const std::vector<std::string>& unreadable() const { return m_unreadable; }

    // True when `value` was written (load, reset) or stored (save).
    bool exchange(std::string_view name, std::int16_t& value,
                  std::optional<std::int16_t> defaultValue = std::nullopt);
    bool exchange(std::string_view name, std::int32_t& value,
                  std::optional<std::int32_t> defaultValue = std::nullopt);
    bool exchange(std::string_view name, std::uint32_t& value,
                  std::optional<std::uint32_t> defaultValue = std::nullopt);
    bool exchange(std::string_view name, float& value, std::optional<float> defaultValue = std::nullopt);
    bool exchange(std::string_view name, double& value, std::optional<double> defaultValue = std::nullopt);
    // One byte in a stream; read as true when it is not zero.
    bool exchange(std::string_view name, bool& value, std::optional<bool> defaultValue = std::nullopt);
    bool exchange(std::string_view name, std::string& value,
                  std::optional<std::string> defaultValue = std::nullopt);
    bool exchange(std::string_view name, platform::com::Variant& value,
                  std::optional<platform::com::Variant> defaultValue = std::nullopt);

    // `version` receives the stored version on load (`current` when a bag
    // has none) and `current` otherwise; saving stores `current`.
    bool exchangeVersion(std::string_view name, std::uint32_t& version, std::uint32_t current);

private:
    PropExchange() = default;

    template <typename T, typename Read, typename Write>
    bool exchangeValue(std::string_view name, T& value, const std::optional<T>& defaultValue, VARTYPE vt,
                       Read read, Write write);
    enum class BagRead {
        Read,
        Missing,
        Unreadable
    };
    BagRead readFromBag(std::string_view name, VARTYPE vt, platform::com::Variant& out);
    bool writeToBag(std::string_view name, const platform::com::Variant& value);

    Mode m_mode = Mode::Reset;
    Store m_store = Store::None;
    StreamReader* m_reader = nullptr;
    StreamWriter* m_writer = nullptr;
    IPropertyBag* m_bag = nullptr;
    HRESULT m_status = S_OK;
    std::vector<std::string> m_unreadable;
};

} // namespace platform::hosting
