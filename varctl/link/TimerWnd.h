#pragma once

#include <QObject>
#include <QTimer>

namespace varctl::link {

class ILinkOwner;

// The pending automatic connection of one data control: a hidden object,
// named "QzDataTimerWindow", whose one-shot timer calls the owner's
// AutoConnectNow once, unless some data control of this library has seen its
// container freeze events by then (that container starts the connection
// itself). Deleting it before it fires starts nothing.
//
// The owner may discard it from inside AutoConnectNow only with deleteLater().
class CTimerWnd final : public QObject {
public:
    CTimerWnd();
    ~CTimerWnd() override;

    // Starts the timer for `owner`; false when the timer cannot run (no event
    // loop on this thread, a negative elapse), and then nothing will start.
    bool Arm(ILinkOwner* owner, int elapseMs);

private:
    void OnTimer();

    ILinkOwner* m_owner = nullptr; // not owned; null once the start was handed over
    QTimer m_timer;
};

// The library-wide flag: some data control's container froze its events.
bool FreezeSeen() noexcept;
void SetFreezeSeen(bool seen) noexcept;

} // namespace varctl::link
