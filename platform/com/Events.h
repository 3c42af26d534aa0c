#pragma once

#include "platform/com/Dispatch.h"

#include <vector>

struct IConnectionPoint;

struct IConnectionPointContainer : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;

    virtual HRESULT FindConnectionPoint(const platform::com::Guid& iid, IConnectionPoint** point) = 0;
    // Every connection point of the container, in a stable order.
    virtual HRESULT EnumConnectionPoints(std::vector<platform::com::ComPtr<IConnectionPoint>>& points) = 0;
};

struct IConnectionPoint : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;

    virtual HRESULT GetConnectionInterface(platform::com::Guid* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
};

struct IPropertyNotifySink : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{9BFBBC02-EFF1-101A-84ED-00AA00341D07}");
    using Base = IUnknown;

    virtual HRESULT OnChanged(DISPID id) = 0;
    virtual HRESULT OnRequestEdit(DISPID id) = 0;
};

namespace platform::com {

// A connection point owned by its container (not counted on its own: it
// forwards AddRef and Release to the container). Sinks are called
// synchronously, in advise order; a sink that unadvises during a call is not
// called again, and one advised during a call is called from the next event.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer* container, const Guid& iid);
    ~ConnectionPoint();

    HRESULT QueryInterface(const Guid& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HRESULT GetConnectionInterface(Guid* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;

    const Guid& interfaceId() const { return m_iid; }
    bool hasSinks() const { return !m_sinks.empty(); }
    std::size_t sinkCount() const { return m_sinks.size(); }

    // Calls `fn` with each connected sink as interface I, in advise order.
    template <ComInterface I, typename Fn>
    void forEach(Fn&& fn)
    {
        const auto snapshot = m_sinks;
        for (const auto& [cookie, sink] : snapshot) {
            if (!isAdvised(cookie))
                continue;
            if (auto typed = queryInterface<I>(sink.get()))
                fn(typed.get());
        }
    }

    // A dispatch event: Invoke(DISPATCH_METHOD) on every sink.
    void fire(DISPID id, std::vector<Variant> args);
    // IPropertyNotifySink::OnChanged on every sink.
    void notifyChanged(DISPID id);

    // Drops every sink (the owner is going away).
    void disconnectAll() { m_sinks.clear(); }

private:
    bool isAdvised(std::uint32_t cookie) const;

    IConnectionPointContainer* m_container;
    Guid m_iid;
    std::uint32_t m_nextCookie = 1;
    std::vector<std::pair<std::uint32_t, ComPtr<IUnknown>>> m_sinks;
};

} // namespace platform::com
