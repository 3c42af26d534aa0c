#pragma once

// What the data control's tests put around a control: a site with the two
// ambient properties and a container that counts its enumerations (each
// Connect enumerates once), a sink that records the control's events, and
// an object lookup that records every display name it is asked for.

#include "varctl/control/EngineNames.h"
#include "varctl/control/QzDataCtrl.h"

#include "platform/hosting/Interfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varctl::control::test {

using platform::com::ComPtr;
using platform::com::Variant;

class TestSite final : public platform::com::ComObject<IClientSite, IDispatch, IContainer> {
public:
    TestSite(platform::hosting::UserMode mode, std::string displayName)
        : mode(mode)
        , displayName(std::move(displayName))
    {}

    platform::hosting::UserMode mode;
    std::string displayName;
    int enumerations = 0;

    HRESULT GetContainer(IContainer** container) override
    {
        AddRef();
        *container = this;
        return S_OK;
    }
    HRESULT EnumObjects(std::uint32_t, std::vector<ComPtr<IUnknown>>& objects) override
    {
        ++enumerations;
        objects.clear();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(std::uint32_t* n) override { return (*n = 0, S_OK); }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const platform::com::Guid&, const std::string*, std::uint32_t, LCID,
                          DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, LCID, std::uint16_t, DispParams&, Variant* result, ExcepInfo*,
                   std::uint32_t*) override
    {
        if (!result)
            return E_POINTER;
        if (id == DISPID_AMBIENT_USERMODE)
            *result = Variant(mode == platform::hosting::UserMode::Run);
        else if (id == DISPID_AMBIENT_DISPLAYNAME)
            *result = Variant(displayName);
        else
            return DISP_E_MEMBERNOTFOUND;
        return S_OK;
    }
};

// Records the events of _DQzDataEvents and the property-change notifications.
class EventSink final : public platform::com::ComObject<IDispatch, IPropertyNotifySink> {
public:
    struct Event {
        DISPID id = 0;
        std::vector<Variant> args;
    };
    std::vector<Event> events;
    std::vector<DISPID> changed;

    std::vector<Event> ConnectionErrors() const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.id == QzDataEventId::ConnectionError)
                out.push_back(e);
        return out;
    }

    HRESULT OnChanged(DISPID id) override
    {
        changed.push_back(id);
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }
    HRESULT GetTypeInfoCount(std::uint32_t* n) override { return (*n = 0, S_OK); }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const platform::com::Guid&, const std::string*, std::uint32_t, LCID,
                          DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, LCID, std::uint16_t, DispParams& params, Variant*, ExcepInfo*,
                   std::uint32_t*) override
    {
        events.push_back({id, params.args});
        return S_OK;
    }

    // Advises this sink on both connection points of `control`.
    void AdviseOn(CQzDataCtrl& control)
    {
        for (const platform::com::Guid& iid : {kIidDQzDataEvents, IPropertyNotifySink::iid}) {
            ComPtr<IConnectionPoint> point;
            if (SUCCEEDED(control.FindConnectionPoint(iid, point.put())) && point) {
                std::uint32_t cookie = 0;
                (void)point->Advise(static_cast<IDispatch*>(this), &cookie);
            }
        }
    }
};

// An object lookup that answers from a table and records what it was asked.
class RecordingLookup {
public:
    std::vector<std::string> names;
    std::vector<BindOptions> options;
    std::map<std::string, ComPtr<IUnknown>> objects;
    std::map<std::string, HRESULT> failures; // status per name; MK_E_NOOBJECT otherwise

    ObjectLookup Function()
    {
        return [this](const std::string& name, const BindOptions& bind, ComPtr<IUnknown>& out) {
            names.push_back(name);
            options.push_back(bind);
            if (auto it = objects.find(name); it != objects.end()) {
                out = it->second;
                return S_OK;
            }
            auto failure = failures.find(name);
            return failure != failures.end() ? failure->second : MK_E_NOOBJECT;
        };
    }
};

// A control with a site of the given mode, named QzData1, initialised as new.
inline ComPtr<CQzDataCtrl> MakeSitedControl(platform::hosting::UserMode mode,
                                            ComPtr<TestSite>* siteOut = nullptr)
{
    auto control = platform::com::makeObject<CQzDataCtrl>();
    auto site = platform::com::makeObject<TestSite>(mode, "QzData1");
    (void)control->SetClientSite(site.get());
    (void)control->InitNew();
    if (siteOut)
        *siteOut = site;
    return control;
}

} // namespace varctl::control::test
