#pragma once

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

// Reading the array arguments of the variable service. Arrays come by value
// or by reference (VT_BYREF|VT_ARRAY|..., or a VT_BYREF|VT_VARIANT pointing at
// one), with one dimension and any lower bound.
namespace softplc::service::arguments {

// Missing, VT_EMPTY or VT_NULL, also behind a reference.
[[nodiscard]] bool absent(const platform::com::Variant& arg) noexcept;

// The one-dimensional array an argument holds; nullptr for anything else.
[[nodiscard]] const platform::com::SafeArray* vectorOf(const platform::com::Variant& arg) noexcept;
[[nodiscard]] platform::com::SafeArray* mutableVectorOf(platform::com::Variant& arg) noexcept;

// Item names from an array of BSTR, or of VARIANTs holding text. A VARIANT
// element that holds no text gives nullptr: that item is unknown, the call
// goes on. Other arrays give E_INVALIDARG. Pointers are into the argument.
[[nodiscard]] HRESULT names(const platform::com::Variant& arg, std::vector<const std::string*>& out);

// Integers (handles, update rates) from an array of an integer type, or of
// VARIANTs holding integers; E_INVALIDARG for anything else or for values
// beyond 32 bits.
[[nodiscard]] HRESULT integers(const platform::com::Variant& arg, std::vector<std::int32_t>& out);

// Numbers (dead bands) from an array of a numeric type, or of VARIANTs
// holding numbers; E_INVALIDARG otherwise.
[[nodiscard]] HRESULT reals(const platform::com::Variant& arg, std::vector<float>& out);

// An in/out array the service writes 32-bit integers into: elements VT_I4
// or VT_VARIANT. nullptr otherwise.
[[nodiscard]] platform::com::SafeArray* writableIntegers(platform::com::Variant* arg) noexcept;

} // namespace softplc::service::arguments
