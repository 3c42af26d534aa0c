/*
 * Finds a control on the data control's form by its control name. FormObjects walks from the data
 * control's embedded-object interface to its client site and then its container, and lists every
 * object there. FindControlByName wraps each object in a CDispatchRef, compares names, and turns
 * thrown exceptions into statuses.
 */
#include "varctl/binding/ControlSearch.h"

#include "varctl/binding/DispatchRef.h"

#include "platform/hosting/Interfaces.h"

#include <vector>

namespace varctl::binding {

using platform::com::ComPtr;

HRESULT FormObjects(IUnknown* dataControl, std::vector<ComPtr<IUnknown>>& objects)
{
    auto embedded = platform::com::queryInterface<IEmbeddedObject>(dataControl);
    if (!embedded)
        return QZ_E_NOCLIENTSITE;
    ComPtr<IClientSite> site;
    // A failed call and a null site both count as no site.
    if (FAILED(embedded->GetClientSite(site.put())) || !site)
        return QZ_E_NOCLIENTSITE;
    ComPtr<IContainer> container;
    if (HRESULT h = site->GetContainer(container.put()); FAILED(h))
        return h;
    if (!container)
        return E_FAIL;
    return container->EnumObjects(platform::hosting::EnumFlag::All, objects);
}

HRESULT FindControlByName(IUnknown* dataControl, const std::string& name, ComPtr<IDispatch>& control) noexcept
{
    try {
        std::vector<ComPtr<IUnknown>> objects;
        if (HRESULT h = FormObjects(dataControl, objects); FAILED(h))
            return h;

        for (const ComPtr<IUnknown>& object : objects) {
            const CDispatchRef candidate(object.get());
            if (candidate.IsEmpty())
                continue;
            std::string candidateName;
            // An object whose name cannot be read is skipped; it does not end the search.
            if (SUCCEEDED(candidate.GetControlName(candidateName)) && candidateName == name) {
                control = ComPtr<IDispatch>(candidate.GetDispatch());
                return S_OK;
            }
        }
        // Also the answer for an empty form.
        return E_INVALIDARG;
    } catch (const std::bad_alloc&) {
        return QZ_E_OUTOFMEMORY;
    } catch (...) {
        return QZ_E_FAILURE;
    }
}

} // namespace varctl::binding
