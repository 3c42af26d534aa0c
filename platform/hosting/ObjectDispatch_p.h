#pragma once

#include <QObject>

#include <functional>

namespace platform::hosting::detail {

// Turns one property's NOTIFY signal (whatever its arguments) into a call.
class NotifyRelay : public QObject {
    Q_OBJECT
public:
    NotifyRelay(std::function<void()> onNotify, QObject* parent)
        : QObject(parent)
        , m_onNotify(std::move(onNotify))
    {}

public Q_SLOTS:
    void notify() { m_onNotify(); }

private:
    std::function<void()> m_onNotify;
};

} // namespace platform::hosting::detail
