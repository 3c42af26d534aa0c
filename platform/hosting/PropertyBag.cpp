#include "platform/hosting/PropertyBag.h"

#include "platform/com/Text.h"

#include <algorithm>

namespace platform::hosting {

const PropertyBag::Entry* PropertyBag::find(std::string_view name) const
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [name](const Entry& e) { return platform::com::equalsIgnoreCase(e.first, name); });
    return it == m_entries.end() ? nullptr : &*it;
}

bool PropertyBag::contains(std::string_view name) const { return find(name) != nullptr; }

void PropertyBag::remove(std::string_view name)
{
    std::erase_if(m_entries,
                  [name](const Entry& e) { return platform::com::equalsIgnoreCase(e.first, name); });
}

HRESULT PropertyBag::Read(const std::string& name, platform::com::Variant& value)
{
    const Entry* e = find(name);
    if (!e)
        return E_INVALIDARG;
    try {
        value = e->second;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT PropertyBag::Write(const std::string& name, const platform::com::Variant& value)
{
    if (name.empty())
        return E_INVALIDARG;
    try {
        platform::com::Variant stored = value.isByRef() ? value.dereferenced() : value;
        if (auto* e = const_cast<Entry*>(find(name))) {
            e->second = std::move(stored);
            return S_OK;
        }
        m_entries.emplace_back(name, std::move(stored));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace platform::hosting
