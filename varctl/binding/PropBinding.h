#pragma once

#include "platform/com/Dispatch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace varctl::binding {

// One bound property of a CCtrl: the client handle its variable is
// subscribed under, the companion property that receives the quality of
// each good value, and a busy count that tells a change the binding made
// itself (a value being put) from one made by the user.
class CPropBinding {
public:
    // The companion's name: the bound property's followed by this.
    static constexpr std::string_view QualitySuffix = "Quality";

    static std::string QualityNameOf(const std::string& property)
    {
        return property + std::string(QualitySuffix);
    }

    bool IsBusy() const { return BusyCount > 0; }

    std::int32_t ClientHandle = 0;
    DISPID QualityDispId = DISPID_UNKNOWN; // none: -1
    std::int32_t BusyCount = 0;
    std::string Variable; // named in write-back reports
};

// Holds a binding busy for one scope. It shares the binding: a handler that
// runs during the put may unbind the property.
class BusyBinding {
public:
    explicit BusyBinding(std::shared_ptr<CPropBinding> binding)
        : m_binding(std::move(binding))
    {
        ++m_binding->BusyCount;
    }
    ~BusyBinding() { --m_binding->BusyCount; }
    BusyBinding(const BusyBinding&) = delete;
    BusyBinding& operator=(const BusyBinding&) = delete;

private:
    std::shared_ptr<CPropBinding> m_binding;
};

} // namespace varctl::binding
