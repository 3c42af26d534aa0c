#pragma once

#include "client/VariableAccess.h"

#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"

#include <optional>

namespace client {

// The calls on the data control QzData1, made late-bound: the two methods
// are looked up by name once, then invoked with TimeOut 0. Without a control
// every call answers "not connected", as a control without an engine would.
class DispatchVariableAccess final : public VariableAccess {
public:
    static constexpr HRESULT NotConnected = hr(0x800A08CA);

    explicit DispatchVariableAccess(platform::com::ComPtr<IDispatch> control = {});

    bool isAvailable() const override { return static_cast<bool>(m_control); }
    // The method's own result, or the status of the call when it could not
    // be made.
    HRESULT ReadVariable(const QString& name, platform::com::Variant& target) override;
    HRESULT WriteVariable(const QString& name, qint32 value) override;

private:
    HRESULT call(const std::optional<DISPID>& method, std::vector<platform::com::Variant> args);

    platform::com::ComPtr<IDispatch> m_control;
    std::optional<DISPID> m_read;
    std::optional<DISPID> m_write;
};

} // namespace client
