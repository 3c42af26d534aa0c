#pragma once

#include "softplc/link/ClientChannel.h"

#include "softplc/protocol/Messages.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace softplc::link {

// Where a connection goes and what it asks for there.
struct LinkTarget {
    enum class Kind {
        Local,
        Remote
    };
    Kind kind = Kind::Local;
    std::string socketPath; // Local
    std::string host;       // Remote
    std::uint16_t port = 0;
    QString caFile;
    std::string token;
    std::string displayName; // what the daemon binds, e.g. "@Orvik"
};

// One client connection to a daemon, on the thread that made it.
//
// Calls write their frame and wait for the answer on that thread, up to the
// call time-out. Values the daemon pushes are queued and handed to the event
// handler from the thread's event loop, never inside a call. When the
// connection drops, calls fail at once with RPC_E_DISCONNECTED, a Lost event
// is queued behind the values already received, and the connection is tried
// again with growing pauses; after each reconnection the restore handler
// runs (it re-creates the client's items and advises).
class LinkConnection final : public QObject {
    Q_OBJECT
public:
    struct Event {
        enum class Kind {
            Push,
            Lost
        };
        Kind kind = Kind::Push;
        protocol::Push push;
        std::size_t bytes = 0; // of the frame it came in
    };
    using EventHandler = std::function<void(Event&)>;
    using RestoreHandler = std::function<HRESULT()>;

    LinkConnection(LinkTarget target, std::chrono::milliseconds callTimeout);
    ~LinkConnection() override;

    // Connects and introduces itself; the daemon's refusal comes back as
    // its status (E_ACCESSDENIED, MK_E_NOOBJECT, ...).
    [[nodiscard]] HRESULT open(Clock::time_point deadline);

    [[nodiscard]] HRESULT call(protocol::Interface iface, std::uint8_t method,
                               std::span<const platform::com::Variant* const> args, std::uint8_t callbackArg,
                               std::uint32_t callbackId, std::uint8_t callbackKinds,
                               protocol::Return& result);

    void setHandlers(EventHandler events, RestoreHandler restore);
    // Nothing is called back any more, the connection is closed and stays so.
    void shutdown();

    [[nodiscard]] bool isConnected() const { return m_channel != nullptr; }
    [[nodiscard]] const protocol::Welcome& welcome() const { return m_welcome; }
    [[nodiscard]] std::chrono::milliseconds callTimeout() const { return m_callTimeout; }

private:
    enum class Progress {
        None,
        Answered,
        Lost
    };

    HRESULT connectChannel(Clock::time_point deadline, std::unique_ptr<ClientChannel>& out);
    HRESULT handshake(ClientChannel& channel, Clock::time_point deadline);
    Progress processFrames(std::uint32_t waitingFor, protocol::Return* result, HRESULT& status);
    void onReady();
    void lose(const QString& reason);
    void reconnect();
    void enqueue(Event event);
    void deliver();

    LinkTarget m_target;
    std::chrono::milliseconds m_callTimeout;
    std::unique_ptr<ClientChannel> m_channel;
    std::vector<std::unique_ptr<ClientChannel>> m_closedChannels; // freed outside their own callbacks
    protocol::FrameAssembler m_frames;
    protocol::Welcome m_welcome;
    std::string m_out;
    std::uint32_t m_nextId = 0;
    bool m_inCall = false;
    bool m_shutdown = false;

    EventHandler m_onEvent;
    RestoreHandler m_onRestore;
    std::deque<Event> m_events;
    std::size_t m_queuedBytes = 0; // of the Push events in m_events
    bool m_deliveryPosted = false;
    bool m_droppedWarned = false;

    QTimer m_retry;
    std::chrono::milliseconds m_backoff;
};

} // namespace softplc::link
