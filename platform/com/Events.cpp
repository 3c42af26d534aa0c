/*
 * Implements a connection point that holds advised sinks as cookie and reference pairs and calls
 * them back for dispatch events and property-change notices. It keeps no reference count of its
 * own: AddRef and Release forward to the container, and answer 1 when there is none. Advise
 * accepts a sink that answers the outgoing interface or IDispatch, and Unadvise removes a sink by
 * its cookie. fire and notifyChanged go through forEach, which queries each sink for the interface
 * it needs and quietly skips sinks that lack it.
 */
#include "platform/com/Events.h"

#include <algorithm>

namespace platform::com {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const Guid& iid)
    : m_container(container)
    , m_iid(iid)
{}

ConnectionPoint::~ConnectionPoint() = default;

HRESULT ConnectionPoint::QueryInterface(const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid != IUnknown::iid && iid != IConnectionPoint::iid)
        return E_NOINTERFACE;
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

std::uint32_t ConnectionPoint::AddRef() { return m_container ? m_container->AddRef() : 1; }

std::uint32_t ConnectionPoint::Release() { return m_container ? m_container->Release() : 1; }

HRESULT ConnectionPoint::GetConnectionInterface(Guid* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    *container = m_container;
    if (m_container)
        m_container->AddRef();
    // With no container, the out pointer is left null and E_FAIL is returned.
    return m_container ? S_OK : E_FAIL;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    // The sink must speak the outgoing interface (or plain dispatch for
    // dispatch-only event interfaces).
    ComPtr<IUnknown> typed;
    // typed only probes the sink; the plain IUnknown is what gets stored, and forEach queries it
    // again on each event.
    if (FAILED(sink->QueryInterface(m_iid, typed.putVoid())) &&
        FAILED(sink->QueryInterface(IDispatch::iid, typed.putVoid())))
        return CONNECT_E_CANNOTCONNECT;
    // Cookies rise by one from 1, so until the counter wraps no cookie repeats and none is 0, the
    // value written on failure.
    const std::uint32_t c = m_nextCookie++;
    m_sinks.emplace_back(c, ComPtr<IUnknown>(sink));
    *cookie = c;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(std::uint32_t cookie)
{
    auto it =
        std::find_if(m_sinks.begin(), m_sinks.end(), [cookie](const auto& s) { return s.first == cookie; });
    if (it == m_sinks.end())
        return CONNECT_E_NOCONNECTION;
    m_sinks.erase(it);
    return S_OK;
}

bool ConnectionPoint::isAdvised(std::uint32_t cookie) const
{
    return std::any_of(m_sinks.begin(), m_sinks.end(), [cookie](const auto& s) { return s.first == cookie; });
}

void ConnectionPoint::fire(DISPID id, std::vector<Variant> args)
{
    forEach<IDispatch>([&](IDispatch* sink) {
        DispParams params;
        params.args = args;
        (void)sink->Invoke(id, LOCALE_NEUTRAL, DISPATCH_METHOD, params, nullptr, nullptr, nullptr);
    });
}

void ConnectionPoint::notifyChanged(DISPID id)
{
    forEach<IPropertyNotifySink>([id](IPropertyNotifySink* sink) { (void)sink->OnChanged(id); });
}

} // namespace platform::com
