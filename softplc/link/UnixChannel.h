#pragma once

#include "softplc/link/ClientChannel.h"

#include <memory>
#include <string>

class QSocketNotifier;

namespace softplc::link {

// The local socket of a daemon on this computer.
class UnixChannel final : public ClientChannel {
public:
    ~UnixChannel() override;

    // MK_E_UNAVAILABLE when nobody listens on `path`; RPC_E_TIMEOUT when the
    // listener takes no connection by the deadline; E_ACCESSDENIED when the
    // listener belongs to another user.
    [[nodiscard]] static HRESULT connect(const std::string& path, Clock::time_point deadline,
                                         std::unique_ptr<ClientChannel>& out);

    HRESULT write(std::string_view bytes, Clock::time_point deadline) override;
    HRESULT read(protocol::FrameAssembler& frames, Clock::time_point deadline) override;
    HRESULT readAvailable(protocol::FrameAssembler& frames) override;
    void setReadyCallback(std::function<void()> ready) override;
    void close() override;
    [[nodiscard]] QString describe() const override;

private:
    UnixChannel(int fd, std::string path);
    HRESULT receive(protocol::FrameAssembler& frames, bool& gotData);

    int m_fd;
    std::string m_path;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_ready;
};

} // namespace softplc::link
