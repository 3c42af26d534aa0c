/*
 * Connects to a daemon's local stream socket and moves raw bytes over it. connect refuses a path
 * that does not fit sockaddr_un, connects by the deadline and accepts only a listener run by the
 * same user or root. write and read loop over send and recv, and each pause waits on poll with the
 * time left. receive serves both the waiting read and the non-waiting readAvailable. A Qt socket
 * notifier reports readability to the ready callback.
 */
#include "softplc/link/UnixChannel.h"

#include "softplc/link/SocketWait.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace softplc::link {

UnixChannel::UnixChannel(int fd, std::string path)
    : m_fd(fd)
    , m_path(std::move(path))
{}

UnixChannel::~UnixChannel() { close(); }

HRESULT UnixChannel::connect(const std::string& path, Clock::time_point deadline,
                             std::unique_ptr<ClientChannel>& out)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, which the zeroed addr supplies. An
    // empty path is refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return MK_E_UNAVAILABLE;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return E_OUTOFMEMORY;
    // Never blocking: a hung daemon with a full backlog must not hang us.
    if (const HRESULT h = connectBefore(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, deadline);
        FAILED(h)) {
        ::close(fd);
        return h;
    }
    // Only a daemon of this user (or root) is trusted with our calls.
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the listener's user. Any user other than ours or root is refused and the
    // socket is closed.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != ::getuid() && cred.uid != 0)) {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    out.reset(new UnixChannel(fd, path));
    return S_OK;
}

HRESULT UnixChannel::write(std::string_view bytes, Clock::time_point deadline)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (m_fd < 0)
            return RPC_E_DISCONNECTED;
        // MSG_NOSIGNAL makes a vanished peer fail with an error instead of raising SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(m_fd, POLLOUT, deadline))
                return RPC_E_TIMEOUT;
            continue;
        }
        return RPC_E_DISCONNECTED;
    }
    return S_OK;
}

HRESULT UnixChannel::receive(protocol::FrameAssembler& frames, bool& gotData)
{
    gotData = false;
    for (;;) {
        if (m_fd < 0)
            return RPC_E_DISCONNECTED;
        auto room = frames.prepare(kReadChunk);
        const ssize_t n = ::recv(m_fd, room.data(), room.size(), 0);
        if (n > 0) {
            frames.commit(static_cast<std::size_t>(n));
            gotData = true;
            // A short read means the socket is drained for now. A full room may have more behind
            // it, so the loop reads again.
            if (static_cast<std::size_t>(n) < room.size())
                return S_OK;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return S_OK;
        // Reached on an orderly close (n == 0) or another error. It returns RPC_E_DISCONNECTED
        // even when this call already committed bytes, and those bytes stay in the assembler.
        return RPC_E_DISCONNECTED;
    }
}

HRESULT UnixChannel::read(protocol::FrameAssembler& frames, Clock::time_point deadline)
{
    if (m_fd < 0)
        return RPC_E_DISCONNECTED;
    for (;;) {
        // An answer is not there before the descriptor says so: a receive
        // now would only find nothing.
        if (!waitFor(m_fd, POLLIN, deadline))
            return RPC_E_TIMEOUT;
        bool got = false;
        // A wake-up that finds nothing (EAGAIN) goes back to waiting with the time left.
        if (const HRESULT h = receive(frames, got); FAILED(h) || got)
            return h;
    }
}

HRESULT UnixChannel::readAvailable(protocol::FrameAssembler& frames)
{
    bool got = false;
    // EAGAIN gives S_OK with nothing read, so this never blocks.
    return receive(frames, got);
}

void UnixChannel::setReadyCallback(std::function<void()> ready)
{
    m_ready = std::move(ready);
    if (!m_notifier && m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            if (m_ready)
                m_ready();
        });
    }
}

void UnixChannel::close()
{
    // May run inside the notifier's own signal: it goes through the event loop.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // The notifier is disabled first so that it cannot fire again before deleteLater removes
        // it.
        m_notifier.release()->deleteLater();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QString UnixChannel::describe() const { return QString::fromStdString(m_path); }

} // namespace softplc::link
