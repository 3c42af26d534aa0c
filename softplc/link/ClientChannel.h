#pragma once

#include "softplc/protocol/FrameAssembler.h"

#include "platform/com/HResult.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace softplc::link {

using Clock = std::chrono::steady_clock;

// A client's byte stream to a daemon, used on the thread that made it: calls
// write and wait for the answer right there; between calls the event loop
// reports readable data through the ready callback.
class ClientChannel {
public:
    virtual ~ClientChannel() = default;

    // S_OK, RPC_E_TIMEOUT, or RPC_E_DISCONNECTED.
    [[nodiscard]] virtual HRESULT write(std::string_view bytes, Clock::time_point deadline) = 0;
    // Waits until some bytes arrived (appended to `frames`) or the deadline
    // passed: S_OK, RPC_E_TIMEOUT, or RPC_E_DISCONNECTED.
    [[nodiscard]] virtual HRESULT read(protocol::FrameAssembler& frames, Clock::time_point deadline) = 0;
    // Takes what has arrived without waiting: S_OK (maybe nothing) or
    // RPC_E_DISCONNECTED.
    [[nodiscard]] virtual HRESULT readAvailable(protocol::FrameAssembler& frames) = 0;
    // Called from the event loop when data (or the end) may be there.
    virtual void setReadyCallback(std::function<void()> ready) = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual QString describe() const = 0;

protected:
    // Bytes asked for per receive.
    static constexpr std::size_t kReadChunk = 64 * 1024;
};

} // namespace softplc::link
