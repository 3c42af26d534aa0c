#include "ClassTable.h"

#include "com/Activation.h"

#include <algorithm>

namespace hosting {

ClassTable& ClassTable::global()
{
    static ClassTable table;
    return table;
}

std::uint32_t ClassTable::add(const com::Guid& clsid, Maker maker)
{
    const std::uint32_t cookie = m_nextCookie++;
    m_entries.push_back({cookie, clsid, std::move(maker)});
    return cookie;
}

void ClassTable::remove(std::uint32_t cookie)
{
    std::erase_if(m_entries, [cookie](const Entry& e) { return e.cookie == cookie; });
}

bool ClassTable::contains(const com::Guid& clsid) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.clsid == clsid; });
}

HRESULT ClassTable::create(const com::Guid& clsid, IUnknown** object) const
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    auto it = std::find_if(m_entries.rbegin(), m_entries.rend(), [&](const Entry& e) { return e.clsid == clsid; });
    if (it == m_entries.rend())
        return REGDB_E_CLASSNOTREG;
    try {
        HRESULT h = it->maker(object);
        if (SUCCEEDED(h) && !*object)
            return E_UNEXPECTED;
        return h;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

ObjectFactory defaultObjectFactory()
{
    // Classes this process serves itself first, then the class registry.
    return [](const com::Guid& clsid, IUnknown** object) {
        const HRESULT h = ClassTable::global().create(clsid, object);
        if (h != REGDB_E_CLASSNOTREG)
            return h;
        return com::createInstance(clsid, IUnknown::iid, reinterpret_cast<void**>(object));
    };
}

} // namespace hosting
