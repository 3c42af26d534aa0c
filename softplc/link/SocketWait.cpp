/*
 * Turns a call's deadline into poll timeouts for non-blocking sockets. waitFor and connectBefore
 * recompute the time left on every pass, so a retry after EINTR or EAGAIN never waits past the
 * deadline. A deadline already passed gives a zero timeout, so poll only checks readiness once.
 */
#include "softplc/link/SocketWait.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace softplc::link {

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Past deadlines give 0. The cap of 2^30 ms keeps the count within int before the cast.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, millisecondsUntil(deadline));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return true; // the following call reports the error
    }
}

// A full backlog makes a local socket answer EAGAIN at once: that is tried
// again in short steps.
HRESULT connectBefore(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline)
{
    for (;;) {
        if (::connect(fd, address, length) == 0)
            return S_OK;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            const int left = millisecondsUntil(deadline);
            if (left <= 0)
                return RPC_E_TIMEOUT;
            ::poll(nullptr, 0, std::min(left, 20));
            continue;
        }
        if (errno != EINPROGRESS)
            return MK_E_UNAVAILABLE;
        // The connection goes on in the background and is done once the socket turns writable.
        // SO_ERROR then says whether it worked.
        if (!waitFor(fd, POLLOUT, deadline))
            return RPC_E_TIMEOUT;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            return MK_E_UNAVAILABLE;
        // The socket's own error is left in errno so that connectTcp can describe it with
        // strerror.
        errno = error;
        return error == 0 ? S_OK : MK_E_UNAVAILABLE;
    }
}

} // namespace softplc::link
