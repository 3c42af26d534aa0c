#pragma once

#include <openssl/types.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace softplc::tls {

struct OpenSslFree {
    void operator()(SSL* ssl) const;
    void operator()(SSL_CTX* context) const;
};
using Context = std::unique_ptr<SSL_CTX, OpenSslFree>;

enum class Role {
    Client,
    Server
};

// What a TLS call on a non-blocking descriptor came to.
enum class Io {
    Done,
    WantRead,  // call again once the descriptor is readable
    WantWrite, // call again once the descriptor is writable
    Closed,    // the peer ended the connection
    Failed     // see error()
};

// TLS over a non-blocking TCP descriptor that the stream does not own. Bytes
// go out with MSG_NOSIGNAL: a peer that went away never raises SIGPIPE in
// the host program. Once Closed or Failed, every call answers the same.
class TlsStream {
public:
    // No connection: every call answers Failed.
    TlsStream() = default;
    // Failed from the start when OpenSSL cannot set it up.
    TlsStream(SSL_CTX* context, int fd, Role role);

    // Null when the stream failed from the start.
    [[nodiscard]] SSL* ssl() const { return m_ssl.get(); }

    [[nodiscard]] Io handshake();
    // Done: `got` bytes are at the front of `into` (none only when it is
    // empty).
    [[nodiscard]] Io read(std::span<char> into, std::size_t& got);
    // Done: the first `put` bytes are out (all of them or whole records).
    [[nodiscard]] Io write(std::string_view bytes, std::size_t& put);
    // OpenSSL holds received bytes that the descriptor no longer shows as
    // readable.
    [[nodiscard]] bool hasPending() const;
    // Announces the end to the peer without waiting for its answer; nothing
    // after a failure or before the handshake finished.
    void shutdown();
    [[nodiscard]] const std::string& error() const { return m_error; }

    // A context with what both ends share: TLS 1.2 or later, partial writes
    // from a queue that may move, and a peer's end without close_notify
    // taken as an ordinary end.
    [[nodiscard]] static Context newContext(Role role, std::string& error);
    // This thread's OpenSSL errors as text; empties the queue.
    [[nodiscard]] static std::string takeErrors();

private:
    Io outcome(int result);
    Io end(Io how, std::string why);

    std::unique_ptr<SSL, OpenSslFree> m_ssl;
    Io m_end = Io::Failed; // Closed or Failed once the connection ended
    std::string m_error;
};

} // namespace softplc::tls
