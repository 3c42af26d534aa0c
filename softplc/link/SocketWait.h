#pragma once

#include "softplc/link/ClientChannel.h"

#include <sys/socket.h>

namespace softplc::link {

// Waiting on a client's non-blocking socket, never past a call's deadline.

[[nodiscard]] int millisecondsUntil(Clock::time_point deadline);
// Waits for `events` (POLLIN, POLLOUT) on the descriptor; false when the
// deadline passed first.
[[nodiscard]] bool waitFor(int fd, short events, Clock::time_point deadline);
// Connects the non-blocking socket by the deadline: S_OK, RPC_E_TIMEOUT, or
// MK_E_UNAVAILABLE with errno saying why.
[[nodiscard]] HRESULT connectBefore(int fd, const sockaddr* address, socklen_t length,
                                    Clock::time_point deadline);

} // namespace softplc::link
