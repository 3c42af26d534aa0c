/*
 * Runs TLS over a socket descriptor through a custom OpenSSL BIO that sends with MSG_NOSIGNAL and
 * keeps the errno of its last failed call. The constructor builds the SSL object and its BIO and
 * sets the server or client side. handshake, read and write each clear the error queue, call
 * OpenSSL, and map any non-success result through outcome to WantRead, WantWrite, Closed or
 * Failed. The first Closed or Failed is stored with its reason in m_end and m_error, and from then
 * on these three calls return it without touching OpenSSL.
 */
#include "softplc/tls/TlsStream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace softplc::tls {

namespace {

// The descriptor a socket BIO works on, whether it saw the peer's end, and
// the errno of its last failed call (OpenSSL may change errno after it).
struct SocketState {
    int fd = -1;
    bool eof = false;
    int error = 0;
};

// Valid only for BIOs made by newSocketBio, whose data is a SocketState.
SocketState& stateOf(BIO* bio) { return *static_cast<SocketState*>(BIO_get_data(bio)); }

// OpenSSL retries these once the descriptor is ready again.
bool isTransient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int socketWrite(BIO* bio, const char* data, int size)
{
    // OpenSSL checks the retry flags after a failure, so a flag left over from an earlier call
    // would turn a hard error into a wait.
    BIO_clear_retry_flags(bio);
    SocketState& s = stateOf(bio);
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(s.fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    // Reset to 0 on success, so outcome sees the errno of the last call only.
    s.error = n < 0 ? errno : 0;
    if (n < 0 && isTransient(s.error))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int socketRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    SocketState& s = stateOf(bio);
    const ssize_t n = ::recv(s.fd, data, static_cast<std::size_t>(size), 0);
    s.error = n < 0 ? errno : 0;
    // Set only by a zero-byte receive and cleared by any other result; BIO_CTRL_EOF reports it.
    s.eof = n == 0;
    if (n < 0 && isTransient(s.error))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long socketControl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // nothing is held back
    case BIO_CTRL_EOF:
        return stateOf(bio).eof ? 1 : 0;
    default:
        // 0 tells OpenSSL the command is not supported.
        return 0;
    }
}

int socketDestroy(BIO* bio)
{
    delete static_cast<SocketState*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

struct MethodFree {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
using Method = std::unique_ptr<BIO_METHOD, MethodFree>;

Method makeSocketMethod()
{
    // A fresh type index keeps this method apart from OpenSSL's own; source/sink because it ends
    // the BIO chain.
    Method m(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "softplc socket"));
    // If any setter fails the method is dropped, so socketMethod yields null and no BIO can be
    // made.
    if (m &&
        (BIO_meth_set_write(m.get(), socketWrite) != 1 || BIO_meth_set_read(m.get(), socketRead) != 1 ||
         BIO_meth_set_ctrl(m.get(), socketControl) != 1 || BIO_meth_set_destroy(m.get(), socketDestroy) != 1))
        m.reset();
    return m;
}

const BIO_METHOD* socketMethod()
{
    // Built once per process; a failure is kept and never retried.
    static const Method method = makeSocketMethod();
    return method.get();
}

// A BIO on `fd` that sends without SIGPIPE; it owns its state, not the fd.
BIO* newSocketBio(int fd)
{
    const BIO_METHOD* method = socketMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio)
        return nullptr;
    auto state = std::make_unique<SocketState>();
    state->fd = fd;
    BIO_set_data(bio, state.release());
    // Without init set, OpenSSL does not call read or write on the BIO.
    BIO_set_init(bio, 1);
    return bio;
}

} // namespace

void OpenSslFree::operator()(SSL* ssl) const { SSL_free(ssl); }

void OpenSslFree::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

TlsStream::TlsStream(SSL_CTX* context, int fd, Role role)
{
    std::unique_ptr<SSL, OpenSslFree> ssl(SSL_new(context));
    BIO* bio = ssl ? newSocketBio(fd) : nullptr;
    // On either failure the SSL object is freed as ssl leaves scope, and m_end records Failed.
    if (!bio) {
        end(Io::Failed, "cannot set up TLS: " + takeErrors());
        return;
    }
    // One BIO serves both directions; the SSL object owns it and frees it, and with it the
    // SocketState through socketDestroy.
    SSL_set_bio(ssl.get(), bio, bio);
    if (role == Role::Server)
        SSL_set_accept_state(ssl.get());
    else
        SSL_set_connect_state(ssl.get());
    m_ssl = std::move(ssl);
    m_end = Io::Done;
}

Io TlsStream::handshake()
{
    if (m_end != Io::Done)
        return m_end;
    // Clearing the queue lets SSL_get_error and takeErrors see only this call's errors.
    ERR_clear_error();
    const int r = SSL_do_handshake(m_ssl.get());
    return r == 1 ? Io::Done : outcome(r);
}

Io TlsStream::read(std::span<char> into, std::size_t& got)
{
    got = 0;
    // An empty buffer answers Done with nothing read, without calling OpenSSL.
    if (m_end != Io::Done || into.empty())
        return m_end;
    ERR_clear_error();
    const int r = SSL_read_ex(m_ssl.get(), into.data(), into.size(), &got);
    return r == 1 ? Io::Done : outcome(r);
}

Io TlsStream::write(std::string_view bytes, std::size_t& put)
{
    put = 0;
    if (m_end != Io::Done || bytes.empty())
        return m_end;
    ERR_clear_error();
    const int r = SSL_write_ex(m_ssl.get(), bytes.data(), bytes.size(), &put);
    return r == 1 ? Io::Done : outcome(r);
}

bool TlsStream::hasPending() const { return m_ssl && SSL_has_pending(m_ssl.get()) == 1; }

void TlsStream::shutdown()
{
    // One close attempt after a finished handshake; a wait or error from it is dropped.
    if (!m_ssl || m_end == Io::Failed || SSL_is_init_finished(m_ssl.get()) != 1)
        return;
    ERR_clear_error();
    (void)SSL_shutdown(m_ssl.get());
    ERR_clear_error();
}

Io TlsStream::outcome(int result)
{
    // Read before SSL_get_error; the read BIO is also the write BIO, so this covers sends too.
    const int sysError = stateOf(SSL_get_rbio(m_ssl.get())).error;
    switch (SSL_get_error(m_ssl.get(), result)) {
    case SSL_ERROR_WANT_READ:
        return Io::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Io::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return end(Io::Closed, "peer closed the connection");
    case SSL_ERROR_SYSCALL:
        if (std::string why = takeErrors(); !why.empty())
            return end(Io::Failed, std::move(why));
        // With an empty queue, the errno the BIO kept names the cause; 0 means no failed call was
        // recorded.
        return end(Io::Failed, sysError ? std::strerror(sysError) : "connection lost");
    default:
        if (std::string why = takeErrors(); !why.empty())
            return end(Io::Failed, std::move(why));
        return end(Io::Failed, "TLS failure");
    }
}

Io TlsStream::end(Io how, std::string why)
{
    m_end = how;
    m_error = std::move(why);
    return how;
}

Context TlsStream::newContext(Role role, std::string& error)
{
    Context ctx(SSL_CTX_new(role == Role::Server ? TLS_server_method() : TLS_client_method()));
    // Protocols older than TLS 1.2 are refused.
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        error = "cannot set up TLS: " + takeErrors();
        return {};
    }
    // Partial writes let SSL_write_ex succeed with put below the size given; the moving buffer
    // lets a retry after WantWrite pass the rest from another address.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // With IGNORE_UNEXPECTED_EOF, a peer that closes without close_notify reads as a zero return,
    // so outcome answers Closed.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A record's header and body in one receive, not two.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    if (role == Role::Server) {
        // A client keeps its connection for long: resuming sessions buys
        // nothing, and no tickets go out after each handshake.
        SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(ctx.get(), 0);
    }
    return ctx;
}

std::string TlsStream::takeErrors()
{
    std::string text;
    const char* data = nullptr;
    int flags = 0;
    // Each queued error adds its reason, then its data in parentheses when present, joined by ";
    // "; the loop ends when the queue is empty.
    while (const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        if (!text.empty())
            text += "; ";
        if (const char* reason = ERR_reason_error_string(e)) {
            text += reason;
        } else {
            char buffer[256];
            ERR_error_string_n(e, buffer, sizeof buffer);
            text += buffer;
        }
        if ((flags & ERR_TXT_STRING) && data && *data)
            text.append(" (").append(data).append(")");
    }
    return text;
}

} // namespace softplc::tls
