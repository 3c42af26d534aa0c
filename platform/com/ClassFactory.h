#pragma once

#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"

#include <atomic>

namespace platform::com {

// Class factory for a class created with makeObject<T>(); aggregation is not
// supported by any class of this system.
template <typename T>
class ClassFactory final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        try {
            auto instance = makeObject<T>();
            return instance->QueryInterface(iid, object);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT LockServer(bool) override { return S_OK; }
};

} // namespace platform::com
