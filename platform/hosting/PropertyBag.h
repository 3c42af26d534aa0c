#pragma once

#include "platform/hosting/Interfaces.h"

#include "platform/com/ComObject.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::hosting {

// A property bag in memory: names in the order first written, compared
// without regard to case; writing an existing name replaces its value.
class PropertyBag final : public platform::com::ComObject<IPropertyBag> {
public:
    using Entry = std::pair<std::string, platform::com::Variant>;

    PropertyBag() = default;

    HRESULT Read(const std::string& name, platform::com::Variant& value) override;
    HRESULT Write(const std::string& name, const platform::com::Variant& value) override;

    const std::vector<Entry>& entries() const { return m_entries; }
    bool contains(std::string_view name) const;
    void remove(std::string_view name);
    void clear() { m_entries.clear(); }

private:
    const Entry* find(std::string_view name) const;

    std::vector<Entry> m_entries;
};

} // namespace platform::hosting
