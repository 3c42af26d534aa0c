#include "SinkStub.h"

#include "Session.h"

namespace softplc::server {

using protocol::SinkKind;

SinkStub::SinkStub(Session *session, std::uint32_t id, std::uint8_t kinds)
    : m_session(session), m_id(id), m_kinds(kinds)
{
}

HRESULT SinkStub::QueryInterface(const com::Guid &iid, void **object)
{
    if (object)
        *object = nullptr;
    if (iid == IEngineDataSink::iid && !(m_kinds & protocol::SinkKindDataSink))
        return E_NOINTERFACE;
    if (iid == IEngineDataSink2::iid && !(m_kinds & protocol::SinkKindDataSink2))
        return E_NOINTERFACE;
    return ComObject::QueryInterface(iid, object);
}

HRESULT SinkStub::OnDataChange(const com::Variant &values, const com::Variant &qualities,
                               const com::Variant &clientHandles)
{
    if (!m_session)
        return RPC_E_DISCONNECTED;
    const com::Variant *args[] = {&values, &qualities, &clientHandles};
    return m_session->push(m_id, SinkKind::DataSink, args);
}

HRESULT SinkStub::OnDataChange(const com::Variant &values, const com::Variant &reserved1,
                               const com::Variant &clientHandles, const com::Variant &qualities,
                               const com::Variant &reserved2, const com::Variant &errors)
{
    if (!m_session)
        return RPC_E_DISCONNECTED;
    const com::Variant *args[] = {&values, &reserved1, &clientHandles, &qualities, &reserved2, &errors};
    return m_session->push(m_id, SinkKind::DataSink2, args);
}

} // namespace softplc::server
