#pragma once

#include "platform/com/ComObject.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::hosting {

// Classes a process serves itself, without the registry: a class identifier
// and a function that makes a new object. Forms and property frames create
// objects through an ObjectFactory, which by default asks the global table.
class ClassTable {
public:
    using Maker = std::function<HRESULT(IUnknown** object)>;

    static ClassTable& global();

    // Returns a cookie for remove(). A class added twice is served by the
    // later entry until it is removed.
    std::uint32_t add(const platform::com::Guid& clsid, Maker maker);
    template <typename T, typename... Args>
    std::uint32_t add(const platform::com::Guid& clsid, Args... args)
    {
        return add(clsid, [=](IUnknown** object) {
            *object = platform::com::makeObject<T>(args...).detach()->unknown();
            return S_OK;
        });
    }
    void remove(std::uint32_t cookie);
    bool contains(const platform::com::Guid& clsid) const;

    // REGDB_E_CLASSNOTREG for a class the table does not know.
    [[nodiscard]] HRESULT create(const platform::com::Guid& clsid, IUnknown** object) const;

private:
    struct Entry {
        std::uint32_t cookie = 0;
        platform::com::Guid clsid;
        Maker maker;
    };
    std::vector<Entry> m_entries;
    std::uint32_t m_nextCookie = 1;
};

// Creates an object by class; the caller owns the reference in `object`.
using ObjectFactory = std::function<HRESULT(const platform::com::Guid& clsid, IUnknown** object)>;

// The factory forms use unless given another: the global class table.
ObjectFactory defaultObjectFactory();

} // namespace platform::hosting
