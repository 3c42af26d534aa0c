#pragma once

#include "varctl/link/EngineLink.h"
#include "varctl/link/LinkSupport_p.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"

#include <cstdint>
#include <string>

namespace varctl::link {

// What both link kinds are made of: a counted object whose own automation
// interface has no members, the engine interface it attaches to, and the
// callback object the engine calls back through.
template <typename EngineInterface>
class LinkBase : public platform::com::ComObject<IDispatch>, public IEngineLink {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override { return memberless::GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo** info) override
    {
        return memberless::GetTypeInfo(info);
    }
    HRESULT GetIDsOfNames(const platform::com::Guid&, const std::string*, std::uint32_t count, LCID,
                          DISPID* ids) override
    {
        return memberless::GetIDsOfNames(count, ids);
    }
    HRESULT Invoke(DISPID, LCID, std::uint16_t, DispParams&, platform::com::Variant*, ExcepInfo*,
                   std::uint32_t*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

    // A link attaches once: not again while attached or advised, nor after Detach.
    HRESULT Attach(ILinkOwner* owner, IUnknown* engine) override
    {
        if (m_engine || m_cookie != 0 || m_detached)
            return E_UNEXPECTED;
        if (!engine)
            return E_POINTER;
        platform::com::ComPtr<EngineInterface> variables;
        const HRESULT h = engine->QueryInterface(EngineInterface::iid, variables.putVoid());
        if (SUCCEEDED(h)) {
            m_engine = std::move(variables);
            m_owner = owner;
        }
        return h;
    }

protected:
    // The callback object: its IUnknown and IDispatch are the link's, so the
    // engine's hold on it keeps the link; the link kind adds OnDataChange.
    template <typename SinkInterface>
    class Callback : public SinkInterface {
    public:
        explicit Callback(LinkBase& link)
            : m_link(link)
        {}
        HRESULT QueryInterface(const platform::com::Guid& iid, void** object) override
        {
            return m_link.QueryInterface(iid, object);
        }
        std::uint32_t AddRef() override { return m_link.AddRef(); }
        std::uint32_t Release() override { return m_link.Release(); }
        HRESULT GetTypeInfoCount(std::uint32_t* count) override { return m_link.GetTypeInfoCount(count); }
        HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override
        {
            return m_link.GetTypeInfo(index, lcid, info);
        }
        HRESULT GetIDsOfNames(const platform::com::Guid& riid, const std::string* names, std::uint32_t count,
                              LCID lcid, DISPID* ids) override
        {
            return m_link.GetIDsOfNames(riid, names, count, lcid, ids);
        }
        HRESULT Invoke(DISPID member, LCID lcid, std::uint16_t flags, DispParams& params,
                       platform::com::Variant* result, ExcepInfo* excep, std::uint32_t* argError) override
        {
            return m_link.Invoke(member, lcid, flags, params, result, excep, argError);
        }

    protected:
        LinkBase& link() const { return m_link; }

    private:
        LinkBase& m_link;
    };

    LinkBase() = default;
    ~LinkBase() override = default;

    ILinkOwner* m_owner = nullptr;
    platform::com::ComPtr<EngineInterface> m_engine;
    std::int32_t m_cookie = 0;
    bool m_detached = false;
};

} // namespace varctl::link
