#include "varctl/link/TimerWnd.h"

#include "varctl/link/LinkOwner.h"

#include <atomic>
#include <utility>

namespace varctl::link {

namespace {

std::atomic<bool> freezeSeen{false};

} // namespace

bool FreezeSeen() noexcept { return freezeSeen.load(); }

void SetFreezeSeen(bool seen) noexcept { freezeSeen.store(seen); }

CTimerWnd::CTimerWnd()
{
    setObjectName(QStringLiteral("QzDataTimerWindow"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CTimerWnd::OnTimer);
}

CTimerWnd::~CTimerWnd() { m_timer.stop(); }

bool CTimerWnd::Arm(ILinkOwner* owner, int elapseMs)
{
    m_owner = nullptr;
    if (elapseMs < 0)
        return false;
    m_timer.start(elapseMs);
    // Without an event loop on this thread the timer gets no identifier.
    if (m_timer.timerId() <= 0) {
        m_timer.stop();
        return false;
    }
    m_owner = owner;
    return true;
}

void CTimerWnd::OnTimer()
{
    m_timer.stop();
    if (!m_owner || FreezeSeen())
        return;
    // Last use of this object: the owner may discard it now.
    std::exchange(m_owner, nullptr)->AutoConnectNow();
}

} // namespace varctl::link
