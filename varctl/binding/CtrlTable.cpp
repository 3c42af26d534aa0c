/*
 * Holds the control table's name-to-list map and persists it. Save writes the joined name list,
 * then each list under "prefix.name". Load reads the list text, clears the map and loads each
 * named list in turn. guardedExchange turns exceptions into the exchange's failure status.
 */
#include "varctl/binding/CtrlTable.h"

#include "varctl/binding/ConnectionTable_p.h"

#include "platform/hosting/PropExchange.h"

#include <new>
#include <vector>

namespace varctl::binding {

CConnectionTable* CCtrlTable::Lookup(std::string_view name) const noexcept
{
    const auto it = m_lists.find(name);
    return it == m_lists.end() ? nullptr : it->second.get();
}

HRESULT CCtrlTable::SetAt(const std::string& name, std::unique_ptr<CConnectionTable> list) noexcept
{
    if (!list)
        return E_INVALIDARG;
    try {
        m_lists.insert_or_assign(name, std::move(list));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

bool CCtrlTable::RemoveKey(std::string_view name) noexcept
{
    const auto it = m_lists.find(name);
    if (it == m_lists.end())
        return false;
    m_lists.erase(it);
    return true;
}

void CCtrlTable::Exchange(platform::hosting::PropExchange& px, std::string_view prefix) noexcept
{
    detail::guardedExchange(
        px, [&] { Save(px, prefix); }, [&] { Load(px, prefix); });
}

void CCtrlTable::Save(platform::hosting::PropExchange& px, std::string_view prefix)
{
    std::vector<std::string> names;
    names.reserve(m_lists.size());
    for (const auto& entry : m_lists)
        names.push_back(entry.first);
    std::string list = detail::joinNameList(names);
    px.exchange(prefix, list);
    for (const auto& [name, connections] : m_lists)
        connections->Exchange(px, std::string(prefix) + "." + name);
}

void CCtrlTable::Load(platform::hosting::PropExchange& px, std::string_view prefix)
{
    std::string list;
    px.exchange(prefix, list);
    // Cleared only after the list text is read, on a load and on a reset alike, so loading never
    // merges with old content.
    RemoveAll();
    for (const std::string& name : detail::splitNameList(list)) {
        auto connections = std::make_unique<CConnectionTable>();
        connections->Exchange(px, std::string(prefix) + "." + name);
        // On a failure the partly read list is dropped and loading stops; lists already stored
        // stay.
        if (px.failed())
            break;
        // A name listed twice replaces its earlier list, e.g. "A,B,A," leaves two entries, with
        // the third list under A.
        m_lists.insert_or_assign(name, std::move(connections));
    }
}

} // namespace varctl::binding
