/*
 * Opens and drives a TLS client connection to a remote daemon. connect builds a client context
 * that trusts the CA file or the system store, then makes a TCP connection, then runs the
 * handshake with a host-name or IP check. Each step is bounded by the same deadline, and the
 * descriptor and stream then move into a TlsChannel. write and receive drive the non-blocking
 * TlsStream. Whenever TLS is blocked they wait on the descriptor in the direction TLS names. close
 * shuts TLS down and sets m_fd to -1, and every I/O method checks m_fd first.
 */
#include "softplc/link/TlsChannel.h"

#include "softplc/link/SocketWait.h"

#include <QFile>
#include <QSocketNotifier>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace softplc::link {

namespace {

// TLS says which direction it is blocked on. A write can need the socket readable and a read can
// need it writable, so the wait follows TLS and not the call.
short eventsFor(tls::Io want) { return want == tls::Io::WantWrite ? POLLOUT : POLLIN; }

// Lets unique_ptr free the getaddrinfo list with freeaddrinfo on every return path of connectTcp.
struct AddressesFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesFree>;

// Trusts `caFile` (or the system's CA certificates) and checks the peer.
HRESULT clientContext(const QString& caFile, tls::Context& out, QString& error)
{
    std::string why;
    tls::Context context = tls::TlsStream::newContext(tls::Role::Client, why);
    if (!context) {
        error = QString::fromStdString(why);
        return E_FAIL;
    }
    if (caFile.isEmpty()) {
        if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
            error = QStringLiteral("no system CA certificates: %1")
                        .arg(QString::fromStdString(tls::TlsStream::takeErrors()));
            return E_ACCESSDENIED;
        }
    } else if (SSL_CTX_load_verify_locations(context.get(), QFile::encodeName(caFile).constData(), nullptr) !=
               1) {
        (void)tls::TlsStream::takeErrors();
        error = QStringLiteral("%1: no PEM CA certificate").arg(caFile);
        return E_ACCESSDENIED;
    }
    // With SSL_VERIFY_PEER, a server certificate that does not verify fails the handshake.
    // handshake reads the reason back through SSL_get_verify_result.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    out = std::move(context);
    return S_OK;
}

// A non-blocking TCP connection to one of the host's addresses, made by the
// deadline.
HRESULT connectTcp(const std::string& host, std::uint16_t port, const QString& peer,
                   Clock::time_point deadline, int& out, QString& error)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int r = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); r != 0) {
        error = QStringLiteral("cannot resolve %1: %2")
                    .arg(QString::fromStdString(host), QString::fromLocal8Bit(::gai_strerror(r)));
        return MK_E_UNAVAILABLE;
    }
    const Addresses addresses(found);
    // A generic failure and message are set first, so a list where no socket can be created still
    // fails with a reason.
    HRESULT h = MK_E_UNAVAILABLE;
    error = QStringLiteral("cannot connect to %1: no usable address").arg(peer);
    // Addresses are tried in resolver order against one shared deadline. A timeout stops the loop,
    // while a refusal moves on to the next address, and the message then describes the last
    // failure.
    for (const addrinfo* a = addresses.get(); a && h != RPC_E_TIMEOUT; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        h = connectBefore(fd, a->ai_addr, a->ai_addrlen, deadline);
        if (SUCCEEDED(h)) {
            // A call is one small record each way: it goes out at once.
            const int one = 1;
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            out = fd;
            return S_OK;
        }
        const char* why = h == RPC_E_TIMEOUT ? "no answer by the deadline" : std::strerror(errno);
        error = QStringLiteral("cannot connect to %1: %2").arg(peer, QString::fromLocal8Bit(why));
        ::close(fd);
    }
    return h;
}

bool isAddress(const std::string& host)
{
    in6_addr any{};
    // in6_addr is large enough to take either form's output, which is thrown away.
    return ::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

// The certificate must name the host as it was written; a name also goes
// out in the hello so that a server with several names picks the right one.
bool expectPeer(SSL* ssl, const std::string& host)
{
    // An address literal is matched against the certificate's IP entries and is not sent as a name
    // in the hello.
    if (isAddress(host))
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    // A wildcard must cover a whole label, so a certificate name such as "w*.example.org" matches
    // nothing.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

HRESULT handshake(tls::TlsStream& stream, int fd, const QString& peer, Clock::time_point deadline,
                  QString& error)
{
    for (;;) {
        const tls::Io io = stream.handshake();
        if (io == tls::Io::Done)
            return S_OK;
        if (io != tls::Io::WantRead && io != tls::Io::WantWrite)
            break;
        if (!waitFor(fd, eventsFor(io), deadline)) {
            error = QStringLiteral("TLS handshake with %1 not done by the deadline").arg(peer);
            return RPC_E_TIMEOUT;
        }
    }
    // A rejected certificate is reported first, so an untrusted peer gives E_ACCESSDENIED and not
    // the generic MK_E_UNAVAILABLE.
    if (const long verify = SSL_get_verify_result(stream.ssl()); verify != X509_V_OK) {
        error = QStringLiteral("certificate of %1 not trusted: %2")
                    .arg(peer, QString::fromUtf8(X509_verify_cert_error_string(verify)));
        return E_ACCESSDENIED;
    }
    error =
        QStringLiteral("TLS handshake with %1 failed: %2").arg(peer, QString::fromStdString(stream.error()));
    return MK_E_UNAVAILABLE;
}

// TLS on the connected `fd`, checked against `context` and the host name.
HRESULT secure(SSL_CTX* context, int fd, const std::string& host, const QString& peer,
               Clock::time_point deadline, tls::TlsStream& stream, QString& error)
{
    stream = tls::TlsStream(context, fd, tls::Role::Client);
    if (!stream.ssl()) {
        error = QString::fromStdString(stream.error());
        return E_OUTOFMEMORY;
    }
    // The name check is set before the handshake, which is where the certificate is checked
    // against it.
    if (!expectPeer(stream.ssl(), host)) {
        error = QStringLiteral("cannot check the certificate of %1 against its name").arg(peer);
        return E_ACCESSDENIED;
    }
    return handshake(stream, fd, peer, deadline, error);
}

} // namespace

TlsChannel::TlsChannel(int fd, tls::TlsStream stream, QString peer)
    : m_fd(fd)
    , m_stream(std::move(stream))
    , m_peer(std::move(peer))
{}

TlsChannel::~TlsChannel() { close(); }

HRESULT TlsChannel::connect(const std::string& host, std::uint16_t port, const QString& caFile,
                            Clock::time_point deadline, std::unique_ptr<ClientChannel>& out, QString& error)
{
    // The steps run in the order context, TCP, TLS. The descriptor belongs to this function until
    // the channel takes it, so a TLS failure closes it here.
    tls::Context context;
    if (const HRESULT h = clientContext(caFile, context, error); FAILED(h))
        return h;
    // The peer is named "host:port" in every message and by describe: "plc1" and 5000 give
    // "plc1:5000".
    const QString peer = QStringLiteral("%1:%2").arg(QString::fromStdString(host)).arg(port);
    int fd = -1;
    if (const HRESULT h = connectTcp(host, port, peer, deadline, fd, error); FAILED(h))
        return h;
    tls::TlsStream stream;
    if (const HRESULT h = secure(context.get(), fd, host, peer, deadline, stream, error); FAILED(h)) {
        ::close(fd);
        return h;
    }
    out.reset(new TlsChannel(fd, std::move(stream), peer));
    return S_OK;
}

HRESULT TlsChannel::write(std::string_view bytes, Clock::time_point deadline)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (m_fd < 0)
            return RPC_E_DISCONNECTED;
        std::size_t put = 0;
        // `at` counts the bytes TLS has accepted. Each Done moves it on by `put`, so a partial
        // write resumes with the rest.
        const tls::Io io = m_stream.write(bytes.substr(at), put);
        if (io == tls::Io::Done) {
            at += put;
            continue;
        }
        // Any other result, such as the peer closing or a TLS error, counts as a lost connection.
        if (io != tls::Io::WantRead && io != tls::Io::WantWrite)
            return RPC_E_DISCONNECTED;
        if (!waitFor(m_fd, eventsFor(io), deadline))
            return RPC_E_TIMEOUT;
    }
    return S_OK;
}

HRESULT TlsChannel::receive(protocol::FrameAssembler& frames, bool& got, tls::Io& want)
{
    got = false;
    want = tls::Io::WantRead;
    for (;;) {
        if (m_fd < 0)
            return RPC_E_DISCONNECTED;
        std::size_t n = 0;
        // Each pass offers kReadChunk bytes of room to the assembler and commits only what TLS
        // decrypted into it.
        const tls::Io io = m_stream.read(frames.prepare(kReadChunk), n);
        if (io == tls::Io::Done) {
            frames.commit(n);
            got = true;
            // What the kernel still holds shows on the descriptor; asking
            // for it now would only cost a call that finds nothing.
            if (!m_stream.hasPending())
                return S_OK;
            continue;
        }
        // TLS is blocked. The caller learns which direction to wait for, and any bytes from
        // earlier passes are already committed.
        if (io == tls::Io::WantRead || io == tls::Io::WantWrite) {
            want = io;
            return S_OK;
        }
        // The end: what came before it is handed over first, the end with
        // the next call.
        return got ? S_OK : RPC_E_DISCONNECTED;
    }
}

HRESULT TlsChannel::read(protocol::FrameAssembler& frames, Clock::time_point deadline)
{
    if (m_fd < 0)
        return RPC_E_DISCONNECTED;
    tls::Io want = tls::Io::WantRead;
    // Unless TLS holds bytes already, an answer is not there before the
    // descriptor says so: a receive now would find nothing. Held bytes may be
    // part of a record only, so after one receive it is the descriptor again.
    bool held = m_stream.hasPending();
    for (;;) {
        // Only the first pass can skip the wait, and only when TLS held bytes. Every later pass
        // waits for what the last receive asked, so a receive that got nothing does not spin.
        if (!std::exchange(held, false) && !waitFor(m_fd, eventsFor(want), deadline))
            return RPC_E_TIMEOUT;
        bool got = false;
        // Returns once any bytes were committed, whole frame or not; a failure also ends the loop.
        if (const HRESULT h = receive(frames, got, want); FAILED(h) || got)
            return h;
    }
}

HRESULT TlsChannel::readAvailable(protocol::FrameAssembler& frames)
{
    bool got = false;
    tls::Io want = tls::Io::WantRead;
    // Never waits: when TLS is blocked it returns S_OK with nothing taken, and `want` is dropped.
    return receive(frames, got, want);
}

void TlsChannel::setReadyCallback(std::function<void()> ready)
{
    // The callback is replaced on each call, but the notifier is made only once. The lambda reads
    // m_ready when it fires, so the newest callback runs.
    m_ready = std::move(ready);
    if (!m_notifier && m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            if (m_ready)
                m_ready();
        });
    }
}

void TlsChannel::close()
{
    // May run inside the notifier's own signal: it goes through the event loop.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
    if (m_fd < 0)
        return;
    // The TLS shutdown goes out before the descriptor closes. With m_fd at -1, a second close does
    // nothing.
    m_stream.shutdown();
    ::close(m_fd);
    m_fd = -1;
}

QString TlsChannel::describe() const { return m_peer; }

} // namespace softplc::link
