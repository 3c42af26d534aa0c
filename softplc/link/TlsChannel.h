#pragma once

#include "softplc/link/ClientChannel.h"
#include "softplc/tls/TlsStream.h"

#include <memory>
#include <string>

class QSocketNotifier;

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
    TlsChannel(int fd, tls::TlsStream stream, QString peer);
    // Takes what TLS gives without waiting; `want` says what to wait for
    // when nothing came.
    HRESULT receive(protocol::FrameAssembler& frames, bool& got, tls::Io& want);

    int m_fd;
    tls::TlsStream m_stream;
    QString m_peer;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_ready;
};

} // namespace softplc::link
