#pragma once

#include "platform/com/Variant.h"

#include <QMetaType>
#include <QVariant>

// Values crossing between Qt properties and automation.
namespace platform::hosting {

// The Variant type that stands for a Qt type: int VT_I4, double VT_R8,
// bool VT_BOOL, QString VT_BSTR (UTF-8), QVariant VT_VARIANT, ...;
// VT_EMPTY for types without a Variant form (QColor, QRect, ...).
VARTYPE varTypeOf(QMetaType type);

// S_OK, or DISP_E_BADVARTYPE for a value without a Variant form. An invalid
// QVariant becomes VT_EMPTY. `out` is untouched on failure.
[[nodiscard]] HRESULT toComVariant(const QVariant& value, platform::com::Variant& out);

// Converts with the Variant rules to `type` (text parsed in the C locale):
// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when it does not convert,
// DISP_E_BADVARTYPE for a Qt type without a Variant form. A QVariant target
// takes the value's natural Qt type. `out` is untouched on failure.
[[nodiscard]] HRESULT toQVariant(const platform::com::Variant& value, QMetaType type, QVariant& out);

} // namespace platform::hosting
