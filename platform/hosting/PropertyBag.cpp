/*
 * Keeps the bag's entries in one vector that is searched from the start. A lookup tries an exact
 * name first and, when the caller allows it, falls back to the first name that differs only in
 * case, in write order. Reads and removals use that fallback. Writes replace only an exact match
 * and otherwise append, so each name keeps the position it was first written at.
 */
#include "platform/hosting/PropertyBag.h"

#include "platform/com/Text.h"

#include <algorithm>
#include <utility>

namespace platform::hosting {

const PropertyBag::Entry* PropertyBag::find(std::string_view name, Match match) const
{
    // The exact search covers the whole vector before any case-insensitive match is tried, so with
    // "Text1" and "text1" both present, a lookup of "text1" takes its own entry even though
    // "Text1" comes first.
    const auto exact =
        std::find_if(m_entries.begin(), m_entries.end(), [name](const Entry& e) { return e.first == name; });
    if (exact != m_entries.end())
        return &*exact;
    if (match == Match::Exact)
        return nullptr;
    const auto anyCase = std::find_if(m_entries.begin(), m_entries.end(), [name](const Entry& e) {
        return platform::com::equalsIgnoreCase(e.first, name);
    });
    return anyCase == m_entries.end() ? nullptr : &*anyCase;
}

PropertyBag::Entry* PropertyBag::find(std::string_view name, Match match)
{
    return const_cast<Entry*>(std::as_const(*this).find(name, match));
}

bool PropertyBag::contains(std::string_view name) const
{
    return find(name, Match::ExactOrAnyCase) != nullptr;
}

void PropertyBag::remove(std::string_view name)
{
    // The pointer difference from data() turns the found entry back into an iterator; erasing it
    // shifts later entries down and keeps the write order.
    if (const Entry* e = find(name, Match::ExactOrAnyCase))
        m_entries.erase(m_entries.begin() + (e - m_entries.data()));
}

HRESULT PropertyBag::Read(const std::string& name, platform::com::Variant& value)
{
    const Entry* e = find(name, Match::ExactOrAnyCase);
    if (!e)
        return E_INVALIDARG;
    try {
        // Copying the stored value can allocate, and an allocation failure is returned as
        // E_OUTOFMEMORY instead of propagating as an exception.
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
        // A by-reference value is stored dereferenced, as the value it refers to rather than the
        // reference.
        platform::com::Variant stored = value.isByRef() ? value.dereferenced() : value;
        // Only an exact name replaces: writing "text1" when only "Text1" exists appends a second
        // entry.
        if (Entry* e = find(name, Match::Exact)) {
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
