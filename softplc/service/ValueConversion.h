#pragma once

#include "softplc/core/ItemError.h"
#include "softplc/core/Value.h"

#include "platform/com/Variant.h"
#include "varctl/engine/ItemCodes.h"

#include <cstdint>

namespace softplc::core {
class Engine;
}

namespace softplc::service {

using core::toDouble;
using core::Value;
using core::ValueType;

// The engine's code for an item error: 0, OPC_E_UNKNOWNITEMID, OPC_E_RANGE or
// OPC_E_BADRIGHTS. The one place where the core's errors become codes.
[[nodiscard]] HRESULT itemErrorCode(core::ItemError error) noexcept;

// The quality of every readable item of `engine`: QUALITY_GOOD while it runs,
// QUALITY_NOT_CONNECTED while it is stopped.
[[nodiscard]] std::int16_t qualityOf(const core::Engine& engine) noexcept;

// The quality of an item that could not be read.
inline constexpr std::int16_t kQualityBad = 0;

// An item's value as the service hands it out: a bit as VT_UI1 0/1, ":BOOL"
// as VT_BOOL, a byte VT_UI1, a word VT_I2, a double word VT_I4, ":REAL" VT_R4
// (":WORD" VT_UI2, ":DWORD" VT_UI4).
[[nodiscard]] platform::com::Variant toVariant(const Value& value);

// A written VARIANT as a value for an item of type `target`, before the
// engine's range check. Returns 0, OPC_E_RANGE for a number too large for any
// item, or OPC_E_BADTYPE for what is no number at all (empty, null, an array,
// text that does not parse, an object without a numeric value). Text "True"
// and "False" are accepted for bits.
[[nodiscard]] std::int32_t toValue(const platform::com::Variant& variant, ValueType target, Value& out);

// Whether a new sample differs from the last one sent by more than the dead
// band: numbers by |new - old| > deadBand, bits on any change.
[[nodiscard]] bool movedBeyond(const Value& last, const Value& now, ValueType type, float deadBand) noexcept;

} // namespace softplc::service
