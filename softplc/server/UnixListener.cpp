/*
 * Listens on a local stream socket at a path inside a private directory, and turns each accepted
 * connection from this user or root into a UnixConnection. listen checks the directory and the
 * path length, removes an existing socket file only when nobody answers on it, then binds under a
 * restrictive umask. The destructor closes the descriptor and removes the socket file, but only if
 * listen succeeded. onAcceptable drains the accept queue on each wake-up and drops peers whose
 * credentials cannot be read or whose uid is neither this user's nor 0.
 */
#include "softplc/server/UnixListener.h"

#include "softplc/server/LogCategories.h"
#include "softplc/server/UnixConnection.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace softplc::server {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The directory must be ours alone: created 0700, or found as a real
// directory of this user that nobody else can enter.
bool ensurePrivateDirectory(const QByteArray& dir, QString& error)
{
    // EEXIST is accepted here; the lstat checks below decide whether the existing entry is usable.
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(dir), errnoText());
        return false;
    }
    struct stat st {};
    // lstat rather than stat, so a symbolic link to a directory is refused instead of followed.
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = QStringLiteral("%1 is not a directory").arg(QFile::decodeName(dir));
        return false;
    }
    // Any group or other permission bit fails the check, so for example 0750 or 0701 are refused;
    // only owner bits may be set.
    if (st.st_uid != ::getuid() || (st.st_mode & (S_IRWXG | S_IRWXO))) {
        error = QStringLiteral("%1 must belong to this user with mode 0700").arg(QFile::decodeName(dir));
        return false;
    }
    return true;
}

bool fillAddress(const QByteArray& path, sockaddr_un& addr, QString& error)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path needs room for a terminating zero, which the memset above supplies, so its length
    // must be strictly below the size of sun_path.
    if (path.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) {
        error = QStringLiteral("socket path too long: %1").arg(QFile::decodeName(path));
        return false;
    }
    std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

// True when a daemon answers on the path.
bool someoneListens(const sockaddr_un& addr)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // Any failure to connect, such as a refused connection on a leftover file, counts as nobody
    // listening, and the file is then replaced.
    const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    return answered;
}

} // namespace

UnixListener::UnixListener(QObject* parent)
    : QObject(parent)
{}

UnixListener::~UnixListener()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    ::unlink(QFile::encodeName(m_path).constData());
}

bool UnixListener::listen(const QString& path, QString& error)
{
    const QByteArray native = QFile::encodeName(path);
    const qsizetype slash = native.lastIndexOf('/');
    // A path without a slash, or one whose only slash is at position 0 such as "/sock", gets no
    // directory check.
    if (slash > 0 && !ensurePrivateDirectory(native.left(slash), error))
        return false;
    sockaddr_un addr;
    if (!fillAddress(native, addr, error))
        return false;

    struct stat st {};
    if (::lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = QStringLiteral("%1 exists and is not a socket").arg(path);
            return false;
        }
        if (someoneListens(addr)) {
            error = QStringLiteral("another daemon serves %1").arg(path);
            return false;
        }
        ::unlink(native.constData());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QStringLiteral("socket: %1").arg(errnoText());
        return false;
    }
    // The file is created 0600 from the start, not chmod-ed after others
    // could have connected.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(oldMask);
    if (bound != 0 || ::listen(fd, 64) != 0) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, errnoText());
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixListener::onAcceptable);
    return true;
}

void UnixListener::onAcceptable()
{
    for (;;) {
        // The accepted socket is made non-blocking and close-on-exec in the same call, since
        // UnixConnection works on a non-blocking descriptor.
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                qCWarning(lcDaemon) << "accept on the local socket failed:" << errnoText();
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the uid and pid of the connecting process; root is let in besides this
        // process's own uid.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            (cred.uid != ::getuid() && cred.uid != 0)) {
            qCWarning(lcDaemon) << "refused a local connection of uid" << cred.uid << "pid" << cred.pid;
            ::close(fd);
            continue;
        }
        const QString peer = QStringLiteral("local pid %1").arg(cred.pid);
        // The connection has no parent; the receiver of the signal owns it, and the loop goes on
        // until accept would block.
        emit newConnection(new UnixConnection(fd, peer));
    }
}

} // namespace softplc::server
