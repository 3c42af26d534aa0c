#pragma once

#include "softplc/server/AccessTokens.h"

#include "softplc/protocol/Messages.h"
#include "softplc/protocol/MethodTable.h"

#include "varctl/engine/EngineInterfaces.h"

#include "platform/com/ComPtr.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <span>

namespace softplc::core {
class Engine;
}

namespace softplc::server {

class ServerConnection;
class SinkStub;

// What every session of a daemon shares.
struct SessionContext {
    std::shared_ptr<core::Engine> engine;
    QString engineName;
    const AccessTokens* tokens = nullptr; // for network sessions
    int helloTimeoutMs = 10000;
    int frameTimeoutMs = 30000;
    qint64 maxBacklogBytes = 32 * 1024 * 1024;
};

// One connection's state: its own variable service object (items, handles,
// advises) and the stand-ins for its callbacks. Everything is freed when the
// connection ends. Bad input ends the call (a return with a status) when the
// frame boundary is intact, else the connection (a fault frame); every such
// end is logged.
class Session final : public QObject {
    Q_OBJECT
public:
    enum class Transport {
        Local,
        Network
    };

    // Serves nothing until serveOn(). Without a parent, so that it can move
    // to another thread.
    Session(std::unique_ptr<ServerConnection> connection, const SessionContext& context, Transport transport);
    ~Session() override;

    // Moves the session with its connection to `thread` and starts serving
    // there; called on the thread that made it. From then on only that
    // thread calls it, but for transport(), isOpen() and hasEnded().
    void serveOn(QThread* thread);

    // Sends values a callback stand-in received.
    HRESULT push(std::uint32_t sinkId, protocol::SinkKind kind,
                 std::span<const platform::com::Variant* const> args);

    [[nodiscard]] QString peer() const;
    [[nodiscard]] Transport transport() const { return m_transport; }
    // The peer has presented a valid Hello (and token, over the network).
    [[nodiscard]] bool isOpen() const { return m_state == State::Open; }
    // The connection has ended; finished() is on its way.
    [[nodiscard]] bool hasEnded() const { return m_state == State::Closed; }

signals:
    void finished(softplc::server::Session* session);

private:
    enum class State {
        AwaitHello,
        Open,
        Closed
    };

    void start();
    void onFrames();
    void onClosed(const QString& reason);
    void handleFrame(std::uint8_t type, std::span<const char> body);
    void handleHello(std::span<const char> body);
    void handleCall(std::span<const char> body);
    void answer(std::uint32_t id, HRESULT status, std::vector<platform::com::Variant> args = {});
    void fail(HRESULT status, const QString& message);
    void send(const std::string& frame);

    // A call the table knows, on the service's interface `EngineInterface`.
    template <typename EngineInterface>
    HRESULT invoke(EngineInterface& service, const protocol::MethodInfo& method, protocol::Call& call);
    template <typename EngineInterface>
    [[nodiscard]] HRESULT refuseWrite(protocol::Call& call) const;
    // AdviseItems and Unadvise, with the callback stand-ins they need: a
    // stand-in lives as long as an advise of this session uses it.
    template <typename EngineInterface>
    HRESULT invokeAdvise(EngineInterface& service, protocol::Call& call);
    template <typename EngineInterface>
    HRESULT invokeUnadvise(EngineInterface& service, protocol::Call& call);
    void dropStubIfUnused(std::uint32_t sinkId);

    std::unique_ptr<ServerConnection> m_connection;
    const SessionContext& m_context;
    Transport m_transport;
    // Read by the daemon's thread for its connection counts.
    std::atomic<State> m_state{State::AwaitHello};
    protocol::SessionAccess m_access = protocol::SessionAccess::ReadWrite;
    platform::com::ComPtr<IEngineVariables> m_v1;
    platform::com::ComPtr<IEngineVariables2> m_v2;
    // Open advises per session; the stand-ins are bounded by them, as each
    // serves at least one advise.
    static constexpr std::size_t kMaxAdvisesPerSession = 1024;
    std::map<std::uint32_t, platform::com::ComPtr<SinkStub>> m_stubs;
    std::map<std::int32_t, std::uint32_t> m_adviseSinks; // advise cookie -> stand-in id
    // Children, so that they move with the session.
    QTimer m_helloTimer{this};
    QTimer m_frameTimer{this};
    std::string m_out; // frame being built
};

} // namespace softplc::server
