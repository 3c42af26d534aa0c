/*
 * Forwards data-change callbacks from the service to a client session: each OnDataChange overload
 * packs its arguments into an array of pointers and hands it, with the stub's id and sink kind, to
 * Session::push. QueryInterface refuses each callback interface whose bit is missing from the
 * kinds mask given at construction, so the service sees only the interfaces the client's own
 * object answers. Once the session pointer is cleared, both callbacks return RPC_E_DISCONNECTED.
 */
#include "softplc/server/SinkStub.h"

#include "softplc/server/Session.h"

#include "softplc/protocol/MethodTable.h"

#include <iterator>

namespace softplc::server {

using protocol::MethodTable;
using protocol::SinkKind;

SinkStub::SinkStub(Session* session, std::uint32_t id, std::uint8_t kinds)
    : m_session(session)
    , m_id(id)
    , m_kinds(kinds)
{}

HRESULT SinkStub::QueryInterface(const platform::com::Guid& iid, void** object)
{
    // Cleared first, so a caller never keeps a stale pointer when an interface is refused below.
    if (object)
        *object = nullptr;
    if (iid == IEngineDataSink::iid && !(m_kinds & protocol::SinkKindDataSink))
        return E_NOINTERFACE;
    if (iid == IEngineDataSink2::iid && !(m_kinds & protocol::SinkKindDataSink2))
        return E_NOINTERFACE;
    return ComObject::QueryInterface(iid, object);
}

HRESULT SinkStub::OnDataChange(const platform::com::Variant& values, const platform::com::Variant& qualities,
                               const platform::com::Variant& clientHandles)
{
    if (!m_session)
        return RPC_E_DISCONNECTED;
    const platform::com::Variant* args[] = {&values, &qualities, &clientHandles};
    // The static_assert ties the array length to the table's argument count at compile time, so
    // adding or dropping a parameter here without changing the table fails to build.
    static_assert(std::size(args) == MethodTable::pushArgCount(SinkKind::DataSink));
    return m_session->push(m_id, SinkKind::DataSink, args);
}

HRESULT SinkStub::OnDataChange(const platform::com::Variant& values, const platform::com::Variant& reserved1,
                               const platform::com::Variant& clientHandles,
                               const platform::com::Variant& qualities,
                               const platform::com::Variant& reserved2, const platform::com::Variant& errors)
{
    if (!m_session)
        return RPC_E_DISCONNECTED;
    const platform::com::Variant* args[] = {&values,    &reserved1, &clientHandles,
                                            &qualities, &reserved2, &errors};
    static_assert(std::size(args) == MethodTable::pushArgCount(SinkKind::DataSink2));
    return m_session->push(m_id, SinkKind::DataSink2, args);
}

} // namespace softplc::server
