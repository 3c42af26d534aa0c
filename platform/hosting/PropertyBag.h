#pragma once

#include "platform/hosting/Interfaces.h"

#include "platform/com/ComObject.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::hosting {

// A property bag in memory: names in the order first written. Names are
// case-sensitive, as control names are, so "Text1" and "text1" are two
// entries; writing an existing name replaces its value. A read takes the
// exact name, or, when there is none, a name that differs only in case (a
// bag written by hand).
class PropertyBag final : public platform::com::ComObject<IPropertyBag> {
public:
    using Entry = std::pair<std::string, platform::com::Variant>;

    PropertyBag() = default;

    HRESULT Read(const std::string& name, platform::com::Variant& value) override;
    HRESULT Write(const std::string& name, const platform::com::Variant& value) override;

    const std::vector<Entry>& entries() const { return m_entries; }
    bool contains(std::string_view name) const;
    // Removes the entry a Read of that name would take.
    void remove(std::string_view name);
    void clear() { m_entries.clear(); }

private:
    enum class Match {
        Exact,
        ExactOrAnyCase
    };

    Entry* find(std::string_view name, Match match);
    const Entry* find(std::string_view name, Match match) const;

    std::vector<Entry> m_entries;
};

} // namespace platform::hosting
