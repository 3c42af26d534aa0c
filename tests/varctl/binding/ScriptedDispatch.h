/*
 * Two scripted COM test doubles. ScriptedDispatch records every IDispatch call in `calls`, answers
 * from a name-to-id map and an id-to-value map that addProperty fills, and returns statuses queued
 * in invokeScript and namesScript before it behaves normally. It also acts as an embedded object
 * whose site can be set, so code under test can reach a ScriptedSite through it. ScriptedSite
 * answers only the ambient display-name get and hands out the extender a test assigns.
 */
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/hosting/Interfaces.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// An automation object whose answers a test chooses, and which records every
// call it gets. It can sit in a scripted site (IEmbeddedObject), so that the
// site's display name and the extender can be chosen too.
class ScriptedDispatch final : public platform::com::ComObject<IDispatch, IEmbeddedObject> {
public:
    // One record per call received. Fields that a kind does not use stay at their defaults, and
    // for TypeInfo calls `id` holds the requested index.
    struct Call {
        enum class Kind {
            Names,
            Invoke,
            TypeInfoCount,
            TypeInfo
        };
        Kind kind = Kind::Invoke;
        DISPID id = 0;
        LCID lcid = 0;
        std::uint16_t flags = 0;
        std::vector<platform::com::Variant> args;
        std::vector<DISPID> namedArgs;
        std::string name;
        bool withExcepInfo = false;
    };

    // A member readable by name; reading it gives `value`.
    void addProperty(const std::string& name, DISPID id, platform::com::Variant value)
    {
        // Adding the same name again overwrites its id. Adding the same id again replaces the
        // value, which every name mapped to that id then reads.
        m_ids[name] = id;
        m_values[id] = std::move(value);
    }

    // Statuses for the next Invoke calls, in order; once used up, calls
    // behave normally.
    std::deque<HRESULT> invokeScript;
    // Statuses for the next GetIDsOfNames calls, in order.
    std::deque<HRESULT> namesScript;
    // Type descriptions, and GetTypeInfo failures by index.
    std::vector<platform::com::ComPtr<ITypeInfo>> typeInfos;
    // Failures by index are checked before the range, so a scripted failure applies whether or not
    // that index exists.
    std::map<std::uint32_t, HRESULT> typeInfoFailures;
    std::optional<HRESULT> typeInfoCountFailure;

    // Holds calls of every kind in the order they arrived, including calls that failed.
    std::vector<Call> calls;
    // Set by SetClientSite and cleared by Close.
    platform::com::ComPtr<IClientSite> site;

    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        Call c;
        c.kind = Call::Kind::TypeInfoCount;
        calls.push_back(c);
        // The call is recorded even when it fails, and `*count` is left unwritten on failure.
        if (typeInfoCountFailure)
            return *typeInfoCountFailure;
        *count = static_cast<std::uint32_t>(typeInfos.size());
        return S_OK;
    }

    HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override
    {
        Call c;
        c.kind = Call::Kind::TypeInfo;
        c.id = static_cast<DISPID>(index);
        c.lcid = lcid;
        calls.push_back(c);
        *info = nullptr;
        if (auto f = typeInfoFailures.find(index); f != typeInfoFailures.end())
            return f->second;
        if (index >= typeInfos.size())
            return DISP_E_BADINDEX;
        *info = platform::com::ComPtr<ITypeInfo>(typeInfos[index]).detach();
        return S_OK;
    }

    HRESULT GetIDsOfNames(const platform::com::Guid&, const std::string* names, std::uint32_t count,
                          LCID lcid, DISPID* ids) override
    {
        Call c;
        c.kind = Call::Kind::Names;
        c.lcid = lcid;
        // Only the first name is recorded and looked up, only ids[0] is written, and `count` is
        // ignored.
        c.name = names[0];
        calls.push_back(c);
        if (!namesScript.empty()) {
            const HRESULT h = namesScript.front();
            namesScript.pop_front();
            // A scripted success status is used up but falls through to the normal lookup.
            if (FAILED(h))
                return h;
        }
        auto it = m_ids.find(names[0]);
        if (it == m_ids.end())
            return DISP_E_UNKNOWNNAME;
        ids[0] = it->second;
        return S_OK;
    }

    HRESULT Invoke(DISPID member, LCID lcid, std::uint16_t flags, DispParams& params,
                   platform::com::Variant* result, ExcepInfo* excep, std::uint32_t*) override
    {
        Call c;
        c.id = member;
        c.lcid = lcid;
        c.flags = flags;
        c.args = params.args;
        c.namedArgs = params.namedArgs;
        c.withExcepInfo = excep != nullptr;
        calls.push_back(c);
        if (!invokeScript.empty()) {
            const HRESULT h = invokeScript.front();
            invokeScript.pop_front();
            if (FAILED(h))
                return h;
        }
        // A property put stores its single argument under `member` and succeeds even for an id
        // that addProperty never added, creating the value.
        if (flags & DISPATCH_PROPERTYPUT) {
            if (params.args.size() != 1)
                return DISP_E_BADPARAMCOUNT;
            m_values[member] = params.args.front();
            return S_OK;
        }
        auto it = m_values.find(member);
        if (it == m_values.end())
            return DISP_E_MEMBERNOTFOUND;
        if (result)
            *result = it->second;
        return S_OK;
    }

    // The returned pointer stays valid while this object lives, because map entries are only ever
    // added or overwritten, never erased.
    const platform::com::Variant* valueOf(DISPID id) const
    {
        auto it = m_values.find(id);
        return it == m_values.end() ? nullptr : &it->second;
    }

    // Gives a copy of the Invoke records only, in order, without the other kinds of call.
    std::vector<Call> invokes() const
    {
        std::vector<Call> r;
        for (const Call& c : calls)
            if (c.kind == Call::Kind::Invoke)
                r.push_back(c);
        return r;
    }

    // IEmbeddedObject
    HRESULT SetClientSite(IClientSite* s) override
    {
        site = platform::com::ComPtr<IClientSite>(s);
        return S_OK;
    }
    HRESULT GetClientSite(IClientSite** s) override
    {
        *s = platform::com::ComPtr<IClientSite>(site).detach();
        // With no site set, the caller receives null along with E_FAIL.
        return *s ? S_OK : E_FAIL;
    }
    HRESULT GetMiscStatus(std::uint32_t* status) override
    {
        *status = 0;
        return S_OK;
    }
    HRESULT SetExtent(const platform::hosting::Extent&) override { return S_OK; }
    HRESULT GetExtent(platform::hosting::Extent* extent) override
    {
        *extent = {};
        return S_OK;
    }
    HRESULT Close() override
    {
        site = nullptr;
        return S_OK;
    }

private:
    std::map<std::string, DISPID> m_ids;
    std::map<DISPID, platform::com::Variant> m_values;
};

// A site whose display name and extender a test chooses.
class ScriptedSite final : public platform::com::ComObject<IClientSite, IControlSite, IDispatch> {
public:
    std::optional<std::string> displayName;
    platform::com::ComPtr<IDispatch> extender;

    HRESULT GetContainer(IContainer** container) override
    {
        *container = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetExtendedControl(IDispatch** out) override
    {
        *out = platform::com::ComPtr<IDispatch>(extender).detach();
        // When no extender has been assigned, the caller receives null along with E_FAIL.
        return *out ? S_OK : E_FAIL;
    }

    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo** info) override
    {
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(const platform::com::Guid&, const std::string*, std::uint32_t, LCID,
                          DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID member, LCID, std::uint16_t flags, DispParams&, platform::com::Variant* result,
                   ExcepInfo*, std::uint32_t*) override
    {
        // Only a property get of the ambient display name, and only after displayName has been
        // set, is answered. Everything else fails as an unknown member.
        if (member != DISPID_AMBIENT_DISPLAYNAME || !displayName || !(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (result)
            *result = platform::com::Variant(*displayName);
        return S_OK;
    }
};
