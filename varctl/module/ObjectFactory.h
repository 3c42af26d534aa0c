#pragma once

#include "varctl/module/ModuleObject.h"

#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"

#include <new>
#include <type_traits>

namespace varctl::module {

// Makes a new counted object of one class and answers `iid` on it.
using ObjectMaker = HRESULT (*)(const platform::com::Guid& iid, void** object);

template <typename T>
HRESULT MakeModuleObject(const platform::com::Guid& iid, void** object)
{
    try {
        if constexpr (std::is_final_v<T>) {
            // Counting needs a class to derive from; without it the library
            // must outlive every object it made.
            CQzDataApp::Instance().PinLibrary();
            return platform::com::makeObject<T>()->QueryInterface(iid, object);
        } else {
            return platform::com::makeObject<CModuleObject<T>>()->QueryInterface(iid, object);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The class factory of one creatable class, made as a counted object
// (CModuleObject<CObjectFactory>): while a host holds it, or holds a lock
// through it, the library stays loaded.
class CObjectFactory : public platform::com::ComObject<IClassFactory> {
public:
    explicit CObjectFactory(ObjectMaker maker)
        : m_maker(maker)
    {}

    HRESULT CreateInstance(IUnknown* outer, const platform::com::Guid& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return m_maker(iid, object);
    }

    HRESULT LockServer(bool lock) override
    {
        CQzDataApp::Instance().LockServer(lock);
        return S_OK;
    }

private:
    ObjectMaker m_maker;
};

} // namespace varctl::module
