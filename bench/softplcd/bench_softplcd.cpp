// The engine link against a real softplcd, each next to its baseline:
//   one-item ReadItems (local socket, TLS) against a raw round trip of the
//   same bytes on the same kind of socket (TLS: same protocol version and
//   cipher suite as the link negotiates); 1,000-item ReadItems of one list
//   again and again and of lists in turn, against the same read in this
//   process and the raw transfer of the same bytes; 10,000-item ReadItems of
//   lists in turn against the raw transfer of the same bytes; one-item
//   ReadItems by 1, 4 and 8 clients at once, each on its own thread and
//   connection, against as many raw round-trip pairs at once (calls per
//   second of all together); pushed values per second at update rate 0
//   against the same advise on the service in this process.
#include "tests/softplc/EngineTestSupport.h"
#include "tests/softplc/server/SoftplcdProcess.h"

#include "softplc/core/Engine.h"
#include "softplc/core/EngineConfig.h"
#include "softplc/protocol/Messages.h"
#include "softplc/service/VariableService.h"

#include "platform/com/ObjectLookup.h"

#include "platform/registry/RegistryKey.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <span>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace softplc::test;
using platform::com::ComPtr;
using platform::com::Variant;

namespace {

// --- what travels --------------------------------------------------------------

// The bytes of a call's frame and of its answer's. The first eight bytes of a
// baseline's request carry these sizes, so that its peer answers in kind.
struct FrameSizes {
    std::uint32_t call = 0;
    std::uint32_t answer = 0;
};

// The frames of ReadItems by `names` (newer interface) and of its answer, as
// the link and the daemon send them: encoded from the same read on a service
// in this process over an engine like the daemon's.
FrameSizes readFrames(const Variant& names)
{
    auto engine = std::make_shared<softplc::core::Engine>();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    Variant values, errors, qualities, r1, r2;
    (void)service->ReadItems(names, Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2);
    softplc::protocol::Call call;
    call.iface = softplc::protocol::Interface::Variables2;
    call.method = 0;
    call.args = {names,     Variant::missing(), Variant(std::int32_t(0)), Variant(), Variant(), Variant(),
                 Variant(), Variant()};
    softplc::protocol::Return answer;
    answer.args = {Variant(), Variant(), Variant(), values, errors, qualities, r1, r2};
    std::string callBytes, answerBytes;
    (void)softplc::protocol::Messages::encode(call, callBytes);
    (void)softplc::protocol::Messages::encode(answer, answerBytes);
    return {static_cast<std::uint32_t>(std::max(callBytes.size(), sizeof(FrameSizes))),
            static_cast<std::uint32_t>(answerBytes.size())};
}

Variant namesArray(std::span<const std::string> names)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(VT_BSTR, static_cast<std::uint32_t>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        a.elements()[i].bstr() = names[i];
    return Variant(std::move(a));
}

const Variant& oneName()
{
    static const Variant names = bstrs({"MW10"});
    return names;
}

// The list every 1,000-item read of one list reads.
Variant thousandNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back("DB" + std::to_string(1 + i / 500) + ".DBW" + std::to_string((i % 500) * 2));
    return namesArray(names);
}

// The first `count` names of the daemon's image (it has the default sizes),
// each once: a word at every byte offset (words overlap; each is a name of
// its own), then every byte, double word and bit, each of DB1 to DB16, then
// M, I, Q, PI and PQ. The image has 236,460 such names; no more come back.
std::vector<std::string> distinctNames(std::size_t count)
{
    using softplc::core::Area;
    struct Region {
        std::string prefix;
        std::uint32_t bytes;
    };
    const softplc::core::EngineConfig image;
    std::vector<Region> regions;
    for (std::uint16_t db = 1; db <= image.dataBlocks.size(); ++db)
        regions.push_back({"DB" + std::to_string(db) + ".DB", image.areaBytes(Area::DataBlock, db)});
    for (const auto& [area, prefix] :
         {std::pair{Area::Memory, "M"}, std::pair{Area::Input, "I"}, std::pair{Area::Output, "Q"},
          std::pair{Area::PeripheralInput, "PI"}, std::pair{Area::PeripheralOutput, "PQ"}})
        regions.push_back({prefix, image.areaBytes(area)});

    std::vector<std::string> names;
    names.reserve(count);
    for (const auto& [letter, width] : {std::pair{'W', 2u}, std::pair{'B', 1u}, std::pair{'D', 4u}}) {
        for (const Region& r : regions) {
            for (std::uint32_t offset = 0; offset + width <= r.bytes && names.size() < count; ++offset)
                names.push_back(r.prefix + letter + std::to_string(offset));
        }
    }
    for (const Region& r : regions) {
        for (std::uint32_t bit = 0; bit < r.bytes * 8 && names.size() < count; ++bit)
            names.push_back(r.prefix + 'X' + std::to_string(bit / 8) + '.' + std::to_string(bit % 8));
    }
    return names;
}

// Lists of names a caller reads in turn and the frames of their reads.
struct NameLists {
    std::vector<Variant> names;
    std::vector<FrameSizes> frames;
};

// The lists of `items` names that the benchmark's argument asks for: 0 the
// one list of BM_ReadItems1000_Unix (1,000 names only), else that many lists
// with no name in two of them. Made once per shape: a benchmark's function
// runs several times. Null, the benchmark skipped, when there is no such
// shape (the image holds too few names).
const NameLists* listsInTurn(benchmark::State& state, int items)
{
    static std::map<std::pair<int, int>, NameLists> made;
    const int lists = static_cast<int>(state.range(0));
    const auto [it, added] = made.try_emplace(std::pair{lists, items});
    NameLists& out = it->second;
    if (added && lists == 0 && items == 1000)
        out.names.push_back(thousandNames());
    if (added && lists > 0) {
        const std::vector<std::string> all = distinctNames(std::size_t(lists) * std::size_t(items));
        for (std::size_t k = 0; (k + 1) * std::size_t(items) <= all.size(); ++k)
            out.names.push_back(
                namesArray(std::span(all).subspan(k * std::size_t(items), std::size_t(items))));
        if (out.names.size() != std::size_t(lists))
            out.names.clear();
    }
    if (added) {
        for (const Variant& names : out.names)
            out.frames.push_back(readFrames(names));
    }
    if (out.names.empty()) {
        state.SkipWithError("no such lists in the daemon's image");
        return nullptr;
    }
    return &out;
}

// --- baselines: a raw peer that answers each request --------------------------

// One end of a baseline's connection: a plain socket, or TLS over one.
class Pipe {
public:
    virtual ~Pipe() = default;
    // Bytes read, at most `n`; 0 or less at the end of the stream.
    virtual long readSome(char* p, std::size_t n) = 0;
    virtual long writeSome(const char* p, std::size_t n) = 0;

    bool readAll(char* p, std::size_t n)
    {
        while (n > 0) {
            const long got = readSome(p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool writeAll(const char* p, std::size_t n)
    {
        while (n > 0) {
            const long put = writeSome(p, n);
            if (put <= 0)
                return false;
            p += put;
            n -= static_cast<std::size_t>(put);
        }
        return true;
    }

    // The client's side: one request of `sizes.call` bytes, then its answer.
    bool exchange(FrameSizes sizes, std::vector<char>& buffer)
    {
        buffer.resize(std::max<std::size_t>({buffer.size(), sizes.call, sizes.answer}));
        std::memcpy(buffer.data(), &sizes, sizeof sizes);
        return writeAll(buffer.data(), sizes.call) && readAll(buffer.data(), sizes.answer);
    }

    // The peer's side, until the stream ends: reads each whole request, then
    // answers with as many bytes as it asks for. `buffer` is allocated
    // beforehand (the forked peer must not allocate).
    void answerAll(std::span<char> buffer)
    {
        for (;;) {
            FrameSizes sizes;
            if (!readAll(reinterpret_cast<char*>(&sizes), sizeof sizes) || sizes.call < sizeof sizes ||
                sizes.call > buffer.size() || sizes.answer > buffer.size())
                return;
            if (!readAll(buffer.data(), sizes.call - sizeof sizes) || !writeAll(buffer.data(), sizes.answer))
                return;
        }
    }
};

class SocketPipe final : public Pipe {
public:
    explicit SocketPipe(int fd)
        : m_fd(fd)
    {}
    long readSome(char* p, std::size_t n) override { return ::read(m_fd, p, n); }
    long writeSome(const char* p, std::size_t n) override { return ::write(m_fd, p, n); }

private:
    int m_fd;
};

constexpr std::size_t kMostBytes = softplc::protocol::kMaxFrameBytes + 8;

// A connected pair of TCP sockets on loopback, without Nagle's delay.
void tcpPair(int fds[2])
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fds[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fds[1] = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int one = 1;
    ::setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A forked process that answers on a raw socket.
class EchoPeer {
public:
    enum class Kind {
        Unix,
        Tcp
    };

    explicit EchoPeer(Kind kind)
    {
        int fds[2];
        if (kind == Kind::Unix)
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        else
            tcpPair(fds);
        std::vector<char> peerBuffer(kMostBytes);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only its own socket: a copy of another peer's socket kept
            // here would keep that peer from seeing its caller's end.
            ::close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(fds[1]) + 1, ~0u, 0);
            SocketPipe(fds[1]).answerAll(peerBuffer);
            ::_exit(0);
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~EchoPeer()
    {
        ::close(m_fd);
        ::waitpid(m_pid, nullptr, 0);
    }

    bool exchange(FrameSizes sizes) { return SocketPipe(m_fd).exchange(sizes, m_buffer); }

private:
    int m_fd = -1;
    pid_t m_pid = -1;
    std::vector<char> m_buffer;
};

// Runs a baseline's exchanges, the sizes in turn.
template <typename Peer>
void exchanges(benchmark::State& state, Peer& peer, const std::vector<FrameSizes>& sizes)
{
    std::size_t k = 0;
    for (auto _ : state) {
        if (!peer.exchange(sizes[k])) {
            state.SkipWithError("the peer went away");
            return;
        }
        k = k + 1 == sizes.size() ? 0 : k + 1;
    }
}

// Baselines of the one-item read: its request and answer on a raw socket.
void BM_RawPingPong_Unix(benchmark::State& state)
{
    EchoPeer peer(EchoPeer::Kind::Unix);
    exchanges(state, peer, {readFrames(oneName())});
}
BENCHMARK(BM_RawPingPong_Unix)->UseRealTime();

void BM_RawPingPong_Tcp(benchmark::State& state)
{
    EchoPeer peer(EchoPeer::Kind::Tcp);
    exchanges(state, peer, {readFrames(oneName())});
}
BENCHMARK(BM_RawPingPong_Tcp)->UseRealTime();

// Baseline of the reads of 1,000 and 10,000 names: the same bytes there and
// back on the local socket; argument 0 the one list of BM_ReadItems1000_Unix,
// else that many lists in turn as BM_ReadItemsListsInTurn_Unix reads them.
void BM_RawTransfer_Unix(benchmark::State& state, int items)
{
    const NameLists* lists = listsInTurn(state, items);
    if (!lists)
        return;
    EchoPeer peer(EchoPeer::Kind::Unix);
    exchanges(state, peer, lists->frames);
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK_CAPTURE(BM_RawTransfer_Unix, items1000, 1000)
    ->ArgName("lists")
    ->Arg(0)
    ->Arg(2)
    ->Arg(17)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RawTransfer_Unix, items10000, 10000)->ArgName("lists")->Arg(2)->Arg(17)->UseRealTime();

// --- softplcd ----------------------------------------------------------------

// The daemon's engine as the link binds it on this computer.
constexpr const char* kLocalEngine = "@Orvik";

class Daemons {
public:
    static Daemons& instance()
    {
        static Daemons d;
        return d;
    }

    [[nodiscard]] const TlsMaterial& tls() const { return m_tls; }
    [[nodiscard]] quint16 tlsPort() const { return m_daemon.tcpPort(); }

    ComPtr<IEngineVariables2> local;
    ComPtr<IEngineVariables2> remote;
    QString error;

private:
    Daemons()
    {
        QProcess regsvr;
        regsvr.start(binDir() + "/regsvr", {"/s", binDir() + "/libsoftplc_link.so"});
        if (!regsvr.waitForFinished(30000) || regsvr.exitCode() != 0) {
            error = "regsvr failed";
            return;
        }
        const QString dir = testDir() + "/bench-tls";
        QDir().mkpath(dir);
        QStringList args{"--program", "none", "--cycle-ms", "1"};
        const QString tlsError = m_tls.make(dir);
        if (tlsError.isEmpty())
            args += m_tls.daemonArgs();
        if (!m_daemon.start(args, &error))
            return;
        if (FAILED(platform::com::getObject(kLocalEngine, BindOptions{}, local)))
            error = QStringLiteral("cannot bind ") + kLocalEngine;
        if (!tlsError.isEmpty())
            return;
        platform::registry::RegistryKey key;
        (void)platform::registry::RegistryKey::create(platform::registry::Hive::CurrentUser,
                                                      "Software\\softplc\\Hosts\\127.0.0.1",
                                                      platform::registry::Access::Write, key);
        (void)key.setDword("Port", m_daemon.tcpPort());
        (void)key.setString("CaFile", m_tls.caFile.toStdString());
        (void)key.setString("TokenFile", m_tls.tokenFile.toStdString());
        (void)platform::com::getObject(std::string("@Host:127.0.0.1!") + kLocalEngine, BindOptions{}, remote);
    }

    TlsMaterial m_tls;
    SoftplcdProcess m_daemon;
};

// --- baseline: a raw TLS round trip --------------------------------------------

// The protocol version and cipher suite of the link's sessions with the daemon.
struct TlsChoice {
    int version = 0;    // TLS1_2_VERSION or TLS1_3_VERSION
    std::string cipher; // OpenSSL's name of the suite
    QString error;
};

// Asks the daemon with a socket configured as the link's channel is.
TlsChoice probeTls(const Daemons& d)
{
    TlsChoice out;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setCaCertificates(QSslCertificate::fromPath(d.tls().caFile, QSsl::Pem));
    QSslSocket socket;
    socket.setSslConfiguration(config);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), d.tlsPort());
    if (!socket.waitForEncrypted(5000)) {
        out.error = "TLS probe: " + socket.errorString();
        return out;
    }
    out.version = socket.sessionProtocol() == QSsl::TlsV1_3 ? TLS1_3_VERSION : TLS1_2_VERSION;
    out.cipher = socket.sessionCipher().name().toStdString();
    socket.abort();
    return out;
}

class TlsPipe final : public Pipe {
public:
    explicit TlsPipe(SSL* ssl)
        : m_ssl(ssl)
    {}
    long readSome(char* p, std::size_t n) override { return SSL_read(m_ssl, p, clamp(n)); }
    long writeSome(const char* p, std::size_t n) override { return SSL_write(m_ssl, p, clamp(n)); }

private:
    static int clamp(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 1 << 30)); }
    SSL* m_ssl;
};

struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslFree>;
using SslSession = std::unique_ptr<SSL, SslFree>;

// A context of exactly the link's protocol version and cipher suite.
SslContext tlsContext(const SSL_METHOD* method, const TlsChoice& choice)
{
    SslContext ctx(SSL_CTX_new(method));
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), choice.version) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), choice.version) != 1)
        return nullptr;
    const int set = choice.version == TLS1_3_VERSION
                        ? SSL_CTX_set_ciphersuites(ctx.get(), choice.cipher.c_str())
                        : SSL_CTX_set_cipher_list(ctx.get(), choice.cipher.c_str());
    return set == 1 ? std::move(ctx) : nullptr;
}

// OpenSSL on both ends of a TCP connection on loopback, blocking: the
// daemon's certificate and key on one end, the other verifying them against
// the same CA. The answering end runs on a thread: OpenSSL in a forked copy
// of this threaded process is not safe.
class TlsEchoPeer {
public:
    TlsEchoPeer(const TlsMaterial& tls, const TlsChoice& choice)
        : m_serverContext(tlsContext(TLS_server_method(), choice))
        , m_clientContext(tlsContext(TLS_client_method(), choice))
    {
        if (!m_serverContext || !m_clientContext ||
            SSL_CTX_use_certificate_chain_file(m_serverContext.get(), QFile::encodeName(tls.certFile)) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_serverContext.get(), QFile::encodeName(tls.keyFile),
                                        SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_load_verify_locations(m_clientContext.get(), QFile::encodeName(tls.caFile), nullptr) !=
                1) {
            error = "cannot set up OpenSSL for " + choice.cipher;
            return;
        }
        SSL_CTX_set_verify(m_clientContext.get(), SSL_VERIFY_PEER, nullptr);
        int fds[2];
        tcpPair(fds);
        m_fd = fds[0];
        m_peerFd = fds[1];
        m_client.reset(SSL_new(m_clientContext.get()));
        m_peer.reset(SSL_new(m_serverContext.get()));
        if (!m_client || !m_peer) {
            error = "SSL_new failed";
            return;
        }
        SSL_set_fd(m_client.get(), m_fd);
        SSL_set_fd(m_peer.get(), m_peerFd);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_client.get()), "127.0.0.1");
        m_thread = std::thread([this] {
            std::vector<char> buffer(kMostBytes);
            if (SSL_accept(m_peer.get()) == 1)
                TlsPipe(m_peer.get()).answerAll(buffer);
            ::shutdown(m_peerFd, SHUT_RDWR);
        });
        if (SSL_connect(m_client.get()) != 1)
            error = "TLS handshake failed";
    }
    ~TlsEchoPeer()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        m_client.reset();
        m_peer.reset();
        for (int fd : {m_fd, m_peerFd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    TlsEchoPeer(const TlsEchoPeer&) = delete;
    TlsEchoPeer& operator=(const TlsEchoPeer&) = delete;

    bool exchange(FrameSizes sizes) { return TlsPipe(m_client.get()).exchange(sizes, m_buffer); }

    std::string error;

private:
    SslContext m_serverContext;
    SslContext m_clientContext;
    SslSession m_client;
    SslSession m_peer;
    int m_fd = -1;
    int m_peerFd = -1;
    std::thread m_thread;
    std::vector<char> m_buffer;
};

// Baseline of BM_ReadItems1_Tls: the one-item read's request and answer as a
// raw TLS round trip of the same protocol version and cipher suite (the
// label names it).
void BM_RawPingPong_Tls(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.remote) {
        state.SkipWithError("no TLS daemon (openssl missing?)");
        return;
    }
    static const TlsChoice choice = probeTls(d);
    if (!choice.error.isEmpty()) {
        state.SkipWithError(qPrintable(choice.error));
        return;
    }
    TlsEchoPeer peer(d.tls(), choice);
    if (!peer.error.empty()) {
        state.SkipWithError(peer.error.c_str());
        return;
    }
    state.SetLabel(choice.cipher);
    exchanges(state, peer, {readFrames(oneName())});
}
BENCHMARK(BM_RawPingPong_Tls)->UseRealTime();

// --- reads -----------------------------------------------------------------------

// One read by names, with new output VARIANTs as both links pass them.
bool readOnce(IEngineVariables2* engine, const Variant& names)
{
    Variant values, errors, qualities, r1, r2;
    return SUCCEEDED(engine->ReadItems(names, Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2));
}

// Reads the lists in turn.
void readLists(benchmark::State& state, IEngineVariables2* engine, const std::vector<Variant>& lists)
{
    std::size_t k = 0;
    std::int64_t items = 0;
    for (auto _ : state) {
        if (!readOnce(engine, lists[k])) {
            state.SkipWithError("ReadItems failed");
            return;
        }
        items += static_cast<std::int64_t>(lists[k].array()->size());
        k = k + 1 == lists.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(items);
}

void readOne(benchmark::State& state, IEngineVariables2* engine) { readLists(state, engine, {oneName()}); }

void BM_ReadItems1_Unix(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    readOne(state, d.local.get());
}
BENCHMARK(BM_ReadItems1_Unix)->UseRealTime();

void BM_ReadItems1_Tls(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.remote) {
        state.SkipWithError("no TLS daemon (openssl missing?)");
        return;
    }
    readOne(state, d.remote.get());
}
BENCHMARK(BM_ReadItems1_Tls)->UseRealTime();

// The one-item read on the service in this process, with new outputs as the
// links pass them: what the daemon adds to the raw round trip.
void BM_ReadItems1_InProcess(benchmark::State& state)
{
    auto engine = std::make_shared<softplc::core::Engine>();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    readOne(state, service.get());
}
BENCHMARK(BM_ReadItems1_InProcess)->UseRealTime();

Variant thousandHandles(IEngineVariables2* engine)
{
    Variant names = thousandNames();
    Variant handles, canonical, types, errors;
    (void)engine->CreateItems(&handles, &names, &canonical, &types, &errors);
    return handles;
}

void BM_ReadItems1000ByHandle_Unix(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    const Variant handles = thousandHandles(d.local.get());
    for (auto _ : state) {
        Variant values, errors, qualities, r1, r2;
        if (FAILED(
                d.local->ReadItems(Variant::missing(), handles, 0, &values, &errors, &qualities, &r1, &r2))) {
            state.SkipWithError("ReadItems failed");
            return;
        }
    }
    (void)d.local->RemoveItems(handles);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadItems1000ByHandle_Unix)->UseRealTime();

void BM_ReadItems1000ByHandle_InProcess(benchmark::State& state)
{
    auto engine = std::make_shared<softplc::core::Engine>();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    const Variant handles = thousandHandles(service.get());
    for (auto _ : state) {
        Variant values, errors, qualities, r1, r2;
        (void)service->ReadItems(Variant::missing(), handles, 0, &values, &errors, &qualities, &r1, &r2);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadItems1000ByHandle_InProcess)->UseRealTime();

// One list again and again: the service recognises the list it was just
// given; see the lists in turn below for what other callers get.
void BM_ReadItems1000_Unix(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    readLists(state, d.local.get(), {thousandNames()});
}
BENCHMARK(BM_ReadItems1000_Unix)->UseRealTime();

// Baseline of the same read on the service in this process.
void BM_ReadItems1000_InProcess(benchmark::State& state)
{
    auto engine = std::make_shared<softplc::core::Engine>();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    readLists(state, service.get(), {thousandNames()});
}
BENCHMARK(BM_ReadItems1000_InProcess)->UseRealTime();

// Lists in turn, as a caller with several screens or groups reads them: 2
// and 17 lists of 1,000 names (up to 17,000 names), and of 10,000 names, as
// many as one call carries (up to 170,000 names of every width).
void BM_ReadItemsListsInTurn_Unix(benchmark::State& state, int items)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    if (const NameLists* lists = listsInTurn(state, items))
        readLists(state, d.local.get(), lists->names);
}
BENCHMARK_CAPTURE(BM_ReadItemsListsInTurn_Unix, items1000, 1000)
    ->ArgName("lists")
    ->Arg(2)
    ->Arg(17)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadItemsListsInTurn_Unix, items10000, 10000)
    ->ArgName("lists")
    ->Arg(2)
    ->Arg(17)
    ->UseRealTime();

void BM_ReadItemsListsInTurn_InProcess(benchmark::State& state, int items)
{
    auto engine = std::make_shared<softplc::core::Engine>();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    if (const NameLists* lists = listsInTurn(state, items))
        readLists(state, service.get(), lists->names);
}
BENCHMARK_CAPTURE(BM_ReadItemsListsInTurn_InProcess, items1000, 1000)
    ->ArgName("lists")
    ->Arg(2)
    ->Arg(17)
    ->UseRealTime();

// --- callers at once ----------------------------------------------------------

// One caller's call, repeated on the thread that made it; false when it failed.
using Call = std::function<bool()>;
// Makes caller `index`'s call, on that caller's own thread; empty, with
// `error` set, when it cannot.
using MakeCall = std::function<Call(std::size_t index, std::string& error)>;

// Each iteration of a row of callers at once is this long a slice of the
// time they call.
constexpr std::chrono::milliseconds kCallSlice{10};

// As many callers as the argument says, each on its own thread, all ready
// before the first call and stopped together; calls_per_s counts the calls
// of all of them that ended in that time.
void callersAtOnce(benchmark::State& state, const MakeCall& make)
{
    enum Phase : int {
        Waiting,
        Calling,
        Stopped
    };
    const auto callers = static_cast<std::size_t>(state.range(0));
    std::atomic<int> phase{Waiting};
    std::latch ready(static_cast<std::ptrdiff_t>(callers));
    std::vector<std::int64_t> calls(callers, 0);
    std::vector<std::string> errors(callers);
    // Threads with an event loop: the link's objects need one.
    std::vector<std::unique_ptr<QThread>> threads;
    for (std::size_t i = 0; i < callers; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            Call call = make(i, errors[i]);
            ready.count_down();
            phase.wait(Waiting);
            while (call && phase.load(std::memory_order_relaxed) == Calling) {
                if (!call()) {
                    errors[i] = "a call failed";
                    break;
                }
                if (phase.load(std::memory_order_relaxed) == Calling)
                    ++calls[i];
            }
        }));
        threads.back()->start();
    }
    const auto firstError = [&]() -> const std::string* {
        const auto e =
            std::find_if(errors.begin(), errors.end(), [](const std::string& s) { return !s.empty(); });
        return e == errors.end() ? nullptr : &*e;
    };
    ready.wait();
    // Skipped before the loop, the loop does not run.
    if (const std::string* error = firstError())
        state.SkipWithError(error->c_str());
    QElapsedTimer window;
    window.start();
    phase.store(state.error_occurred() ? Stopped : Calling);
    phase.notify_all();
    for (auto _ : state) {
        QElapsedTimer slice;
        slice.start();
        std::this_thread::sleep_for(kCallSlice);
        state.SetIterationTime(static_cast<double>(slice.nsecsElapsed()) * 1e-9);
    }
    phase.store(Stopped);
    const double seconds = static_cast<double>(window.nsecsElapsed()) * 1e-9;
    for (const auto& thread : threads)
        thread->wait();
    if (state.error_occurred())
        return;
    if (const std::string* error = firstError()) {
        state.SkipWithError(error->c_str());
        return;
    }
    std::int64_t total = 0;
    for (std::int64_t n : calls)
        total += n;
    state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(total) / seconds);
}

// Baseline of BM_ReadItems1Clients_Unix: as many raw ping-pong pairs at once,
// each a caller thread with its own answering process on a local socket, each
// round trip the one-item read's bytes (a round trip counts as a call).
void BM_RawPingPongPairs_Unix(benchmark::State& state)
{
    const FrameSizes sizes = readFrames(oneName());
    std::vector<std::unique_ptr<EchoPeer>> peers;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        peers.push_back(std::make_unique<EchoPeer>(EchoPeer::Kind::Unix));
    callersAtOnce(state, [&](std::size_t index, std::string&) -> Call {
        return [peer = peers[index].get(), sizes] { return peer->exchange(sizes); };
    });
}
BENCHMARK(BM_RawPingPongPairs_Unix)->ArgName("pairs")->Arg(1)->Arg(4)->Arg(8)->UseManualTime();

// One-item reads by clients at once, each with a connection of its own to the
// one daemon, made and used on the client's thread.
void BM_ReadItems1Clients_Unix(benchmark::State& state)
{
    if (!Daemons::instance().local) {
        state.SkipWithError(qPrintable(Daemons::instance().error));
        return;
    }
    callersAtOnce(state, [](std::size_t, std::string& error) -> Call {
        ComPtr<IEngineVariables2> proxy;
        if (FAILED(platform::com::getObject(kLocalEngine, BindOptions{}, proxy))) {
            error = std::string("cannot bind ") + kLocalEngine;
            return {};
        }
        return [proxy, names = oneName()] { return readOnce(proxy.get(), names); };
    });
}
BENCHMARK(BM_ReadItems1Clients_Unix)->ArgName("clients")->Arg(1)->Arg(4)->Arg(8)->UseManualTime();

// --- pushed values -------------------------------------------------------------

// Runs the event loop until `done`, sleeping only in the loop's own wait.
bool runUntil(const std::function<bool()>& done, int ms)
{
    bool late = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { late = true; });
    guard.start(ms);
    while (!done() && !late)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

constexpr int kPushItems = 10000;
// Advises of the same items: each round pushes this many times kPushItems
// values, so that the transport and not the wait for the next sample (up
// to one scan cycle) sets the time of a round.
constexpr int kPushAdvises = 4;

class CountingSink final : public platform::com::ComObject<varctl::engine::EngineDataSink2Dual> {
public:
    HRESULT OnDataChange(const Variant& values, const Variant&, const Variant&, const Variant&,
                         const Variant&, const Variant&) override
    {
        const Variant& t = values.target();
        if (!t.isArray() || !t.array())
            return S_OK;
        for (const Variant& v : t.array()->elements()) {
            ++received;
            if (v.target().vt() == VT_UI1 && v.target().ui1() == expected)
                ++current;
        }
        return S_OK;
    }
    std::int64_t received = 0;
    int current = 0;
    std::uint8_t expected = 0;
};

// Advises 10,000 bytes kPushAdvises times at update rate 0, then each round
// writes them all with a new value and waits until every advise has pushed
// every one back. The rate counts from the write's return to the last value:
// the write is the benchmark's stimulus, not part of what is pushed.
void pushRounds(benchmark::State& state, IEngineVariables2* engine)
{
    platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, kPushItems);
    for (int i = 0; i < kPushItems; ++i)
        names.elements()[i].bstr() = "DB" + std::to_string(1 + i / 1000) + ".DBB" + std::to_string(i % 1000);
    Variant namesV(std::move(names));
    Variant handles, canonical, types, errors;
    if (FAILED(engine->CreateItems(&handles, &namesV, &canonical, &types, &errors))) {
        state.SkipWithError("CreateItems failed");
        return;
    }
    auto sink = platform::com::makeObject<CountingSink>();
    std::vector<std::int32_t> cookies;
    for (int a = 0; a < kPushAdvises; ++a) {
        platform::com::SafeArray clients = platform::com::SafeArray::vector(VT_I4, kPushItems);
        platform::com::SafeArray bands = platform::com::SafeArray::vector(VT_R4, kPushItems);
        // Rate 0: as fast as the scan. The service samples such an item once
        // per scan cycle (1 ms in both engines here), the fastest it serves.
        platform::com::SafeArray rates = platform::com::SafeArray::vector(VT_I4, kPushItems);
        for (int i = 0; i < kPushItems; ++i)
            clients.elements()[i] = Variant(std::int32_t(i + 1));
        std::int32_t cookie = 0;
        Variant revised, adviseErrors;
        if (FAILED(engine->AdviseItems(Variant::missing(), handles, Variant(std::move(clients)),
                                       sink->unknown(), 0, Variant(std::move(bands)),
                                       Variant(std::move(rates)), &revised, &cookie, &adviseErrors,
                                       Variant::missing()))) {
            state.SkipWithError("AdviseItems failed");
            break;
        }
        cookies.push_back(cookie);
    }
    constexpr int kPerRound = kPushAdvises * kPushItems;
    if (cookies.size() == kPushAdvises)
        waitFor([&] { return sink->received >= kPerRound; }, 10000);
    // Every round writes a value the items did not have: also across the
    // repeated runs of a benchmark on the same engine.
    static std::uint8_t round = 0;
    std::int64_t pushed = 0;
    double pushSeconds = 0;
    for (auto _ : state) {
        if (cookies.size() != kPushAdvises)
            break;
        round = static_cast<std::uint8_t>(round == 200 ? 1 : round + 1);
        sink->expected = round;
        sink->current = 0;
        platform::com::SafeArray values = platform::com::SafeArray::vector(VT_UI1, kPushItems);
        for (Variant& v : values.elements())
            v = Variant(round);
        Variant writeErrors;
        (void)engine->WriteItems(Variant::missing(), handles, Variant(std::move(values)), &writeErrors);
        QElapsedTimer clock;
        clock.start();
        if (!runUntil([&] { return sink->current >= kPerRound; }, 10000)) {
            state.SkipWithError("values were not pushed");
            break;
        }
        const double seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(seconds);
        pushSeconds += seconds;
        pushed += kPerRound;
    }
    if (pushSeconds > 0)
        state.counters["pushed_values_per_s"] = benchmark::Counter(static_cast<double>(pushed) / pushSeconds);
    for (std::int32_t cookie : cookies)
        (void)engine->Unadvise(cookie);
    (void)engine->RemoveItems(handles);
}

void BM_PushedValues_Unix(benchmark::State& state)
{
    auto& d = Daemons::instance();
    if (!d.local) {
        state.SkipWithError(qPrintable(d.error));
        return;
    }
    pushRounds(state, d.local.get());
}
BENCHMARK(BM_PushedValues_Unix)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PushedValues_InProcess(benchmark::State& state)
{
    softplc::core::EngineConfig config;
    config.cycleTime = std::chrono::milliseconds(1);
    auto engine = std::make_shared<softplc::core::Engine>(config);
    (void)engine->run();
    auto service = softplc::service::createVariableService(engine).queryInterface<IEngineVariables2>();
    pushRounds(state, service.get());
    engine->stop();
}
BENCHMARK(BM_PushedValues_InProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
