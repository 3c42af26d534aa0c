/*
 * Keeps one client connection to a daemon, over a Unix socket or TLS, on the thread that created
 * it. open connects a channel and runs the Hello/Welcome handshake; call encodes one request,
 * writes it and blocks reading frames until its answer, a loss or its deadline. processFrames
 * drains m_frames, handing a matching Return to the waiting call, queueing pushed values, and
 * treating a Fault or unknown frame as a loss. Queued events reach the event handler through
 * deliver, posted to the event loop. lose parks the channel and arms a single-shot timer;
 * reconnect retries with doubling pauses and runs the restore handler once connected.
 */
#include "softplc/link/LinkConnection.h"

#include "softplc/link/LogCategory.h"
#include "softplc/link/TlsChannel.h"
#include "softplc/link/UnixChannel.h"

#include <QThread>

namespace softplc::link {

using namespace protocol;

namespace {

// Pauses between attempts go 100, 200, 400, 800, 1600, 3200, then stay at 5000 ms.
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLongestRetry{5000};
// A reconnection attempt blocks the thread at most this long.
constexpr std::chrono::milliseconds kAttemptBound{3000};
// Pushed batches kept while the event loop does not run, by count and by
// their size on the wire (a batch may be up to a frame, 1 MiB); past either
// bound the oldest batches are dropped.
constexpr std::size_t kMaxQueuedEvents = 65536;
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// Events handed over per turn of the event loop.
constexpr int kEventsPerTurn = 256;

// Formats a status as 0x and eight zero-padded hex digits, e.g. 5 gives "0x00000005".
QString hex(HRESULT h)
{
    return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(h), 8, 16, QLatin1Char('0'));
}

// A call's time-out guard: marks the connection busy while it waits.
class InCall {
public:
    // Sets the flag on construction and clears it on destruction, so every return path out of call
    // clears m_inCall.
    explicit InCall(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~InCall() { m_flag = false; }

private:
    bool& m_flag;
};

} // namespace

LinkConnection::LinkConnection(LinkTarget target, std::chrono::milliseconds callTimeout)
    : m_target(std::move(target))
    , m_callTimeout(callTimeout)
    , m_backoff(kFirstRetry)
{
    // Single-shot: each failure schedules exactly one next attempt.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &LinkConnection::reconnect);
}

LinkConnection::~LinkConnection()
{
    if (m_channel)
        m_channel->close();
}

void LinkConnection::setHandlers(EventHandler events, RestoreHandler restore)
{
    m_onEvent = std::move(events);
    m_onRestore = std::move(restore);
}

void LinkConnection::shutdown()
{
    // lose, reconnect and deliver all check m_shutdown, so after this no handler runs and no
    // reconnection starts.
    m_shutdown = true;
    m_retry.stop();
    m_events.clear();
    m_queuedBytes = 0;
    if (m_channel) {
        m_channel->close();
        // Parked instead of destroyed, because shutdown may be reached from inside the channel's
        // own callback.
        m_closedChannels.push_back(std::move(m_channel));
    }
}

HRESULT LinkConnection::connectChannel(Clock::time_point deadline, std::unique_ptr<ClientChannel>& out)
{
    if (m_target.kind == LinkTarget::Kind::Local)
        return UnixChannel::connect(m_target.socketPath, deadline, out);
    QString error;
    const HRESULT h =
        TlsChannel::connect(m_target.host, m_target.port, m_target.caFile, deadline, out, error);
    if (FAILED(h))
        qCInfo(lcLink) << "cannot reach" << QString::fromStdString(m_target.host) << m_target.port << ":"
                       << error;
    return h;
}

HRESULT LinkConnection::handshake(ClientChannel& channel, Clock::time_point deadline)
{
    // A fresh assembler and buffer so no bytes from an earlier session are mixed into this one.
    m_frames = FrameAssembler();
    m_out.clear();
    Hello hello;
    hello.token = m_target.token;
    hello.displayName = m_target.displayName;
    if (Messages::encode(hello, m_out) != WireError::None)
        return E_INVALIDARG;
    if (const HRESULT h = channel.write(m_out, deadline); FAILED(h))
        return h == RPC_E_TIMEOUT ? h : MK_E_UNAVAILABLE;
    for (;;) {
        FrameView f;
        // Frames already buffered are looked at before reading more.
        const FrameAssembler::Status s = m_frames.next(f);
        if (s == FrameAssembler::Status::Broken)
            return RPC_E_INVALID_DATAPACKET;
        if (s == FrameAssembler::Status::Frame) {
            if (f.type == static_cast<std::uint8_t>(FrameType::Fault)) {
                Fault fault;
                if (Messages::decode(f.body, fault) != WireError::None)
                    return RPC_E_INVALID_DATAPACKET;
                qCWarning(lcLink) << channel.describe() << "refused"
                                  << QString::fromStdString(m_target.displayName) << ":"
                                  << QString::fromStdString(fault.message) << hex(fault.status);
                // A fault carrying a success status still fails the handshake, as E_FAIL.
                return FAILED(fault.status) ? fault.status : E_FAIL;
            }
            Welcome welcome;
            if (f.type != static_cast<std::uint8_t>(FrameType::Welcome) ||
                Messages::decode(f.body, welcome) != WireError::None)
                return RPC_E_INVALID_DATAPACKET;
            // Only an exact version match is accepted.
            if (welcome.version != kVersion)
                return RPC_E_VERSION_MISMATCH;
            m_welcome = welcome;
            return S_OK;
        }
        if (const HRESULT h = channel.read(m_frames, deadline); FAILED(h))
            return h == RPC_E_TIMEOUT ? h : MK_E_UNAVAILABLE;
    }
}

HRESULT LinkConnection::open(Clock::time_point deadline)
{
    std::unique_ptr<ClientChannel> channel;
    if (const HRESULT h = connectChannel(deadline, channel); FAILED(h))
        return h;
    // On a failed handshake the new channel is closed and m_channel keeps its earlier value.
    if (const HRESULT h = handshake(*channel, deadline); FAILED(h)) {
        channel->close();
        return h;
    }
    m_channel = std::move(channel);
    // The ready callback is installed only after the handshake, which read its bytes
    // synchronously.
    m_channel->setReadyCallback([this] { onReady(); });
    qCInfo(lcLink) << "connected to" << m_channel->describe() << "engine"
                   << QString::fromStdString(m_welcome.engineName)
                   << (m_welcome.access == SessionAccess::ReadOnly ? "(read-only)" : "");
    return S_OK;
}

HRESULT LinkConnection::call(Interface iface, std::uint8_t method,
                             std::span<const platform::com::Variant* const> args, std::uint8_t callbackArg,
                             std::uint32_t callbackId, std::uint8_t callbackKinds, Return& result)
{
    // Calls are accepted only on the connection's own thread.
    if (QThread::currentThread() != thread())
        return RPC_E_WRONG_THREAD;
    // A second call while one waits is refused, as is any call while disconnected.
    if (!m_channel || m_inCall)
        return RPC_E_DISCONNECTED;
    // The first id is 1; processFrames uses 0 to mean that no call is waiting.
    const std::uint32_t id = ++m_nextId;
    m_out.clear();
    // Encoding is bounded by the maximum frame size the daemon announced in its Welcome.
    const WireError e = Messages::encodeCall(id, iface, method, args, callbackArg, callbackId, callbackKinds,
                                             m_out, m_welcome.maxFrameBytes);
    if (e != WireError::None) {
        qCInfo(lcLink) << "call not sent:" << wireErrorText(e).data();
        return RPC_E_CLIENT_CANTMARSHAL_DATA;
    }
    // From here until return, onReady leaves incoming bytes for this loop to read.
    InCall busy(m_inCall);
    // One deadline covers the write and every read that follows.
    const Clock::time_point deadline = Clock::now() + m_callTimeout;
    if (const HRESULT h = m_channel->write(m_out, deadline); FAILED(h)) {
        // Part of a frame may be out: the stream is of no further use.
        lose(h == RPC_E_TIMEOUT ? QStringLiteral("the daemon takes no data")
                                : QStringLiteral("connection lost"));
        return h;
    }
    for (;;) {
        HRESULT status = S_OK;
        switch (processFrames(id, &result, status)) {
        case Progress::Answered: {
            // Values that came with the answer go to the queue now: no more
            // bytes may come to wake the event loop for them.
            HRESULT ignored = S_OK;
            (void)processFrames(0, nullptr, ignored);
            return status;
        }
        case Progress::Lost:
            return RPC_E_DISCONNECTED;
        case Progress::None:
            break;
        }
        const HRESULT h = m_channel->read(m_frames, deadline);
        // A time-out keeps the connection: the answer, if it comes later, is dropped as late.
        if (h == RPC_E_TIMEOUT) {
            qCWarning(lcLink) << m_channel->describe() << "did not answer call" << id << "within"
                              << m_callTimeout.count() << "ms";
            return RPC_E_TIMEOUT;
        }
        if (FAILED(h)) {
            lose(QStringLiteral("connection lost"));
            return RPC_E_DISCONNECTED;
        }
    }
}

// Drains whole frames until more bytes are needed, the awaited answer arrives, or the connection
// is lost.
LinkConnection::Progress LinkConnection::processFrames(std::uint32_t waitingFor, Return* result,
                                                       HRESULT& status)
{
    FrameView f;
    for (;;) {
        // lose clears m_channel inside this loop, so each turn checks it first.
        if (!m_channel)
            return Progress::Lost;
        const FrameAssembler::Status s = m_frames.next(f);
        if (s == FrameAssembler::Status::NeedMore)
            return Progress::None;
        if (s == FrameAssembler::Status::Broken) {
            lose(QStringLiteral("frame length %1 out of bounds").arg(m_frames.brokenLength()));
            return Progress::Lost;
        }
        switch (static_cast<FrameType>(f.type)) {
        case FrameType::Return: {
            Return r;
            const WireError e = Messages::decode(f.body, r);
            // Only a Return whose id matches a waiting call answers it; any other is dropped.
            if (result && r.id == waitingFor && waitingFor != 0) {
                if (e != WireError::None) {
                    qCWarning(lcLink) << "answer to call" << r.id << "unreadable:" << wireErrorText(e).data();
                    status = RPC_E_CLIENT_CANTUNMARSHAL_DATA;
                } else {
                    status = r.status;
                    *result = std::move(r);
                }
                return Progress::Answered;
            }
            // The answer to a call that timed out.
            qCDebug(lcLink) << "late answer to call" << r.id << "dropped";
            break;
        }
        case FrameType::Push: {
            Event ev;
            ev.bytes = f.body.size();
            // An unreadable push is dropped, but the connection is kept.
            if (const WireError e = Messages::decode(f.body, ev.push); e != WireError::None) {
                qCWarning(lcLink) << "pushed values unreadable:" << wireErrorText(e).data();
                break;
            }
            enqueue(std::move(ev));
            break;
        }
        case FrameType::Pong:
            break;
        case FrameType::Fault: {
            Fault fault;
            (void)Messages::decode(f.body, fault);
            lose(QStringLiteral("the daemon ended the connection: %1 (%2)")
                     .arg(QString::fromStdString(fault.message), hex(fault.status)));
            return Progress::Lost;
        }
        default:
            lose(QStringLiteral("unexpected frame type 0x%1").arg(f.type, 2, 16, QLatin1Char('0')));
            return Progress::Lost;
        }
    }
}

void LinkConnection::onReady()
{
    // During a call the call's own loop reads the bytes; after shutdown or a loss nothing is read
    // here.
    if (m_inCall || m_shutdown || !m_channel)
        return;
    if (FAILED(m_channel->readAvailable(m_frames))) {
        // Values that came before the end are still handed over.
        HRESULT status = S_OK;
        // If processFrames already lost the connection, lose has already run.
        if (processFrames(0, nullptr, status) != Progress::Lost)
            lose(QStringLiteral("connection lost"));
        return;
    }
    HRESULT status = S_OK;
    (void)processFrames(0, nullptr, status);
}

void LinkConnection::lose(const QString& reason)
{
    if (!m_channel)
        return;
    qCWarning(lcLink) << "link to" << m_channel->describe() << "lost:" << reason;
    m_channel->close();
    // Kept until the next reconnect clears the list, since lose may run inside this channel's
    // callback.
    m_closedChannels.push_back(std::move(m_channel));
    m_frames = FrameAssembler();
    // After shutdown, no Lost event is queued and no retry is scheduled.
    if (m_shutdown)
        return;
    Event lost;
    lost.kind = Event::Kind::Lost;
    // Queued behind the values already received, so handlers see them before the loss.
    enqueue(std::move(lost));
    // The first attempt after a loss comes after 100 ms.
    m_backoff = kFirstRetry;
    m_retry.start(m_backoff);
}

void LinkConnection::reconnect()
{
    if (m_shutdown || m_channel)
        return;
    // Parked channels are freed here, on the timer, outside any channel callback.
    m_closedChannels.clear();
    // Each attempt blocks for at most the call time-out or 3 s, whichever is less: with a 10 s
    // time-out, 3 s.
    const HRESULT h = open(Clock::now() + std::min(m_callTimeout, kAttemptBound));
    if (FAILED(h)) {
        qCDebug(lcLink) << "reconnection failed" << hex(h) << "; next try in" << m_backoff.count() * 2
                        << "ms";
        m_backoff = std::min(m_backoff * 2, kLongestRetry);
        m_retry.start(m_backoff);
        return;
    }
    if (m_onRestore) {
        if (const HRESULT r = m_onRestore(); FAILED(r)) {
            // The advises not restored would stay silent while the link looks
            // up: drop this session and start again, with a growing pause.
            const std::chrono::milliseconds next = std::min(m_backoff * 2, kLongestRetry);
            lose(QStringLiteral("restoring items and advises failed (%1)").arg(hex(r)));
            m_backoff = next;
            if (!m_shutdown)
                m_retry.start(m_backoff);
            return;
        }
    }
    // A full success resets the pause for the next loss.
    m_backoff = kFirstRetry;
}

void LinkConnection::enqueue(Event event)
{
    if (event.kind == Event::Kind::Push) {
        std::size_t dropped = 0;
        // Removes the oldest Push events, from the front, while either bound would be exceeded;
        // Lost events are skipped and kept. With 65536 batches queued, one oldest batch goes
        // before the new one is added.
        for (auto it = m_events.begin();
             it != m_events.end() &&
             (m_events.size() >= kMaxQueuedEvents || m_queuedBytes + event.bytes > kMaxQueuedBytes);) {
            if (it->kind != Event::Kind::Push) {
                ++it;
                continue;
            }
            m_queuedBytes -= it->bytes;
            it = m_events.erase(it);
            ++dropped;
        }
        // Warned only once over the connection's lifetime.
        if (dropped > 0 && !m_droppedWarned) {
            qCWarning(lcLink)
                << "pushed values pile up (the event loop does not run): the oldest batches are dropped"
                << "to stay under" << kMaxQueuedEvents << "batches and" << kMaxQueuedBytes << "bytes";
            m_droppedWarned = true;
        }
        m_queuedBytes += event.bytes;
    }
    m_events.push_back(std::move(event));
    // At most one delivery is posted at a time.
    if (!m_deliveryPosted) {
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, &LinkConnection::deliver, Qt::QueuedConnection);
    }
}

void LinkConnection::deliver()
{
    // Cleared first, so events enqueued by a handler post a new delivery.
    m_deliveryPosted = false;
    for (int i = 0; i < kEventsPerTurn && !m_events.empty(); ++i) {
        // A handler may call shutdown; delivery then stops at once.
        if (m_shutdown)
            return;
        Event ev = std::move(m_events.front());
        m_events.pop_front();
        m_queuedBytes -= ev.bytes;
        if (m_onEvent)
            m_onEvent(ev);
    }
    // With more than 256 events waiting, the rest go in a later turn so other work in the loop can
    // run in between.
    if (!m_shutdown && !m_events.empty() && !m_deliveryPosted) {
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, &LinkConnection::deliver, Qt::QueuedConnection);
    }
}

} // namespace softplc::link
