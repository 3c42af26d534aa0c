/*
 * Keeps a process-wide list of class makers, each tagged with a cookie, and creates objects from
 * it with the newest matching entry first. defaultObjectFactory tries that table and goes to the
 * system class registry only when the table reports REGDB_E_CLASSNOTREG.
 */
#include "platform/hosting/ClassTable.h"

#include "platform/hosting/Guard_p.h"

#include "platform/com/Activation.h"

#include <algorithm>

namespace platform::hosting {

ClassTable& ClassTable::global()
{
    static ClassTable table;
    return table;
}

std::uint32_t ClassTable::add(const platform::com::Guid& clsid, Maker maker)
{
    // Cookies count up from 1, so remove() drops only the entry this call added, even when the
    // same clsid was added several times.
    const std::uint32_t cookie = m_nextCookie++;
    m_entries.push_back({cookie, clsid, std::move(maker)});
    return cookie;
}

void ClassTable::remove(std::uint32_t cookie)
{
    std::erase_if(m_entries, [cookie](const Entry& e) { return e.cookie == cookie; });
}

bool ClassTable::contains(const platform::com::Guid& clsid) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.clsid == clsid; });
}

HRESULT ClassTable::create(const platform::com::Guid& clsid, IUnknown** object) const
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Searching from the back lets the latest add of a duplicate clsid win.
    auto it =
        std::find_if(m_entries.rbegin(), m_entries.rend(), [&](const Entry& e) { return e.clsid == clsid; });
    if (it == m_entries.rend())
        return REGDB_E_CLASSNOTREG;
    return guarded([&] {
        const HRESULT h = it->maker(object);
        // A maker that reports success but leaves the pointer null becomes E_UNEXPECTED, so after
        // success callers can rely on a non-null object.
        if (SUCCEEDED(h) && !*object)
            return E_UNEXPECTED;
        return h;
    });
}

ObjectFactory defaultObjectFactory()
{
    // Classes this process serves itself first, then the class registry.
    return [](const platform::com::Guid& clsid, IUnknown** object) {
        const HRESULT h = ClassTable::global().create(clsid, object);
        // Any other result, including a failure from a known class's maker, is returned without
        // trying the registry.
        if (h != REGDB_E_CLASSNOTREG)
            return h;
        return platform::com::createInstance(clsid, IUnknown::iid, reinterpret_cast<void**>(object));
    };
}

} // namespace platform::hosting
