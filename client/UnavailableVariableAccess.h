#pragma once

#include "client/VariableAccess.h"

namespace client {

// Stands in for QzData1 while no data control is on the window: every read
// and write fails with "not connected" and changes nothing.
class UnavailableVariableAccess final : public VariableAccess {
public:
    static constexpr HRESULT NotConnected = hr(0x800A08CA);

    bool isAvailable() const override { return false; }
    HRESULT ReadVariable(const QString& name, platform::com::Variant& target) override;
    HRESULT WriteVariable(const QString& name, qint32 value) override;
};

} // namespace client
