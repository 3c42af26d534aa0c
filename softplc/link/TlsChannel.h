#pragma once

#include "softplc/link/ClientChannel.h"

#include <memory>
#include <string>

class QSslSocket;

namespace softplc::link {

// TCP with TLS to a daemon on another computer. The daemon's certificate
// must chain to the configured CA and name the host as it was written.
class TlsChannel final : public ClientChannel {
public:
    ~TlsChannel() override;

    // `caFile` empty: the system's CA certificates. MK_E_UNAVAILABLE when
    // nobody answers, E_ACCESSDENIED when the certificate is not trusted,
    // RPC_E_TIMEOUT when the handshake does not finish by the deadline.
    [[nodiscard]] static HRESULT connect(const std::string& host, std::uint16_t port, const QString& caFile,
                                         Clock::time_point deadline, std::unique_ptr<ClientChannel>& out,
                                         QString& error);

    HRESULT write(std::string_view bytes, Clock::time_point deadline) override;
    HRESULT read(protocol::FrameAssembler& frames, Clock::time_point deadline) override;
    HRESULT readAvailable(protocol::FrameAssembler& frames) override;
    void setReadyCallback(std::function<void()> ready) override;
    void close() override;
    [[nodiscard]] QString describe() const override;

private:
    TlsChannel(std::unique_ptr<QSslSocket> socket, QString peer);
    bool take(protocol::FrameAssembler& frames);

    std::unique_ptr<QSslSocket> m_socket;
    QString m_peer;
    std::function<void()> m_ready;
};

} // namespace softplc::link
