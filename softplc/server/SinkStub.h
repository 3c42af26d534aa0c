#pragma once

#include "softplc/protocol/Messages.h"

#include "varctl/engine/EngineDispatch.h"

#include "platform/com/ComObject.h"

namespace softplc::server {

class Session;

// Stands in for a client's callback object inside the daemon: the service
// calls OnDataChange here and the values go to the client as a push frame.
// It answers only the callback interfaces the client's object answers.
class SinkStub final : public platform::com::ComObject<varctl::engine::EngineDataSinkDual,
                                                       varctl::engine::EngineDataSink2Dual> {
public:
    SinkStub(Session* session, std::uint32_t id, std::uint8_t kinds);

    HRESULT QueryInterface(const platform::com::Guid& iid, void** object) override;

    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& qualities,
                         const platform::com::Variant& clientHandles) override;
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& reserved1,
                         const platform::com::Variant& clientHandles, const platform::com::Variant& qualities,
                         const platform::com::Variant& reserved2,
                         const platform::com::Variant& errors) override;

    [[nodiscard]] std::uint32_t id() const { return m_id; }
    // The session is gone: later calls fail with RPC_E_DISCONNECTED.
    void detach() { m_session = nullptr; }

private:
    Session* m_session;
    std::uint32_t m_id;
    std::uint8_t m_kinds;
};

} // namespace softplc::server
