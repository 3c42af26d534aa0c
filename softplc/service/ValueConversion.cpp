/*
 * Converts between the engine's values and COM VARIANTs. Outgoing values become a VARIANT of a
 * fixed type per alternative, incoming VARIANTs are followed through a reference and become
 * values, and engine item errors become HRESULT codes. It also decides, for subscriptions, whether
 * a new sample moved far enough from the last one sent.
 */
#include "softplc/service/ValueConversion.h"

#include "softplc/core/Engine.h"

#include "platform/com/Text.h"

#include <cmath>
#include <type_traits>

namespace softplc::service {

HRESULT itemErrorCode(core::ItemError error) noexcept
{
    switch (error) {
    case core::ItemError::None:
        return S_OK;
    case core::ItemError::UnknownItem:
        return OPC_E_UNKNOWNITEMID;
    case core::ItemError::OutOfRange:
        return OPC_E_RANGE;
    case core::ItemError::NoRights:
        return OPC_E_BADRIGHTS;
    }
    // Reached for an ItemError value outside the listed enumerators.
    return OPC_E_UNKNOWNITEMID;
}

std::int16_t qualityOf(const core::Engine& engine) noexcept
{
    return static_cast<std::int16_t>(engine.running() ? QUALITY_GOOD : QUALITY_NOT_CONNECTED);
}

platform::com::Variant toVariant(const Value& value)
{
    return std::visit(
        [](auto v) -> platform::com::Variant {
            using T = decltype(v);
            // These four alternatives are built with explicit factories that fix the VARTYPE;
            // every other alternative uses the Variant constructor for its C++ type.
            if constexpr (std::is_same_v<T, std::uint16_t>)
                return platform::com::Variant::fromUI2(v);
            else if constexpr (std::is_same_v<T, std::uint32_t>)
                return platform::com::Variant::fromUI4(v);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return platform::com::Variant::fromI8(v);
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                return platform::com::Variant::fromUI8(v);
            else
                return platform::com::Variant(v);
        },
        value);
}

namespace {

std::int32_t fromText(const platform::com::Variant& v, ValueType target, Value& out)
{
    // Case-insensitive "true" and "false" become a bool only for bit and bool targets. For those
    // targets, other text such as "1" goes on to the numeric parse and yields the double 1.0.
    const bool bit = target == ValueType::Bit || target == ValueType::Bool;
    if (bit && (platform::com::equalsIgnoreCase(v.bstr(), "true") ||
                platform::com::equalsIgnoreCase(v.bstr(), "false"))) {
        out = platform::com::equalsIgnoreCase(v.bstr(), "true");
        return 0;
    }
    platform::com::Variant number;
    const HRESULT h = platform::com::Variant::changeType(number, v, VT_R8);
    // Overflow is told apart from other failures. Text too large for a double gives OPC_E_RANGE;
    // text that is no number gives OPC_E_BADTYPE.
    if (h == DISP_E_OVERFLOW)
        return OPC_E_RANGE;
    if (FAILED(h))
        return OPC_E_BADTYPE;
    out = number.r8();
    return 0;
}

} // namespace

std::int32_t toValue(const platform::com::Variant& variant, ValueType target, Value& out)
{
    // resolved stays an empty Variant unless the argument is by reference; v then names whichever
    // of the two holds the value.
    const platform::com::Variant resolved =
        variant.isByRef() ? variant.dereferenced() : platform::com::Variant();
    const platform::com::Variant& v = variant.isByRef() ? resolved : variant;
    switch (v.vt()) {
    case VT_BOOL:
        out = v.boolVal() != VARIANT_FALSE;
        return 0;
    case VT_UI1:
        out = v.ui1();
        return 0;
    case VT_I1:
        // VT_I1 is widened and stored as a 16-bit value.
        out = std::int16_t{v.i1()};
        return 0;
    case VT_I2:
        out = v.i2();
        return 0;
    case VT_UI2:
        out = v.ui2();
        return 0;
    case VT_I4:
    case VT_INT:
        out = v.i4();
        return 0;
    case VT_UI4:
    case VT_UINT:
        out = v.ui4();
        return 0;
    case VT_I8:
        out = v.i8();
        return 0;
    case VT_UI8:
        out = v.ui8();
        return 0;
    case VT_R4:
        out = v.r4();
        return 0;
    case VT_R8:
        out = v.r8();
        return 0;
    case VT_BSTR:
        return fromText(v, target, out);
    case VT_DISPATCH: {
        // An object's default property.
        platform::com::Variant value;
        if (FAILED(platform::com::Variant::changeType(value, v, VT_R8)))
            return OPC_E_BADTYPE;
        out = value.r8();
        return 0;
    }
    // VT_EMPTY, VT_NULL, arrays and every other unlisted type end here.
    default:
        return OPC_E_BADTYPE;
    }
}

bool movedBeyond(const Value& last, const Value& now, ValueType type, float deadBand) noexcept
{
    // For bits and bools the dead band plays no part; any change of the value counts.
    if (type == ValueType::Bit || type == ValueType::Bool)
        return last != now;
    const double a = toDouble(last);
    const double b = toDouble(now);
    // NaN compares unequal to everything, so it is handled on its own. A change from or to NaN is
    // sent; NaN followed by NaN is not.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) != std::isnan(b);
    const double band = deadBand > 0 ? deadBand : 0.0; // NaN and negative bands: any change
    // Example: last 10.0 and now 10.4 with band 0.5 gives 0.4 > 0.5, which is false, so nothing is
    // sent. With band 0, any difference is sent.
    return std::fabs(b - a) > band;
}

} // namespace softplc::service
