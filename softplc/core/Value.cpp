#include "softplc/core/Value.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace softplc::core {

namespace {

// A source value reduced to one of three exact forms.
struct Number {
    enum Kind {
        Signed,
        Unsigned,
        Floating
    } kind;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double d = 0;
};

Number toNumber(const Value& value) noexcept
{
    return std::visit(
        [](auto v) -> Number {
            using T = decltype(v);
            if constexpr (std::is_same_v<T, bool>)
                return {Number::Unsigned, 0, v ? 1u : 0u, 0};
            else if constexpr (std::is_floating_point_v<T>)
                return {Number::Floating, 0, 0, static_cast<double>(v)};
            else if constexpr (std::is_signed_v<T>)
                return {Number::Signed, static_cast<std::int64_t>(v), 0, 0};
            else
                return {Number::Unsigned, 0, static_cast<std::uint64_t>(v), 0};
        },
        value);
}

// Integer target: returns false when the number does not fit [lo, hi].
bool toInteger(const Number& n, std::int64_t lo, std::uint64_t hi, std::int64_t& out) noexcept
{
    switch (n.kind) {
    case Number::Signed:
        // Negatives are checked against lo, and positives are compared as unsigned so that a hi of
        // uint64 max works; for int16, -40000 fails against -32768.
        if (n.s < lo || (n.s > 0 && static_cast<std::uint64_t>(n.s) > hi))
            return false;
        out = n.s;
        return true;
    case Number::Unsigned:
        if (n.u > hi)
            return false;
        out = static_cast<std::int64_t>(n.u);
        return true;
    case Number::Floating: {
        if (!std::isfinite(n.d))
            return false;
        // Rounding to nearest comes before the range check: 2.5 becomes 2, and 70000.4 fails for
        // an int16 target.
        const double r = std::nearbyint(n.d);
        if (r < static_cast<double>(lo) || r > static_cast<double>(hi))
            return false;
        out = static_cast<std::int64_t>(r);
        return true;
    }
    }
    return false;
}

template <typename T>
ConvertResult integerTo(const Number& n) noexcept
{
    std::int64_t v = 0;
    // For an unsigned T the minimum is 0, so any negative source fails; for uint8 the maximum is
    // 255, so 256 gives OutOfRange.
    if (!toInteger(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v))
        return {Value{}, ItemError::OutOfRange};
    return {Value{static_cast<T>(v)}, ItemError::None};
}

ConvertResult realFrom(const Number& n) noexcept
{
    switch (n.kind) {
    case Number::Signed:
        return {Value{static_cast<float>(n.s)}, ItemError::None};
    case Number::Unsigned:
        return {Value{static_cast<float>(n.u)}, ItemError::None};
    case Number::Floating:
        // Only finite doubles beyond float's largest magnitude are refused, such as 1e39; integer
        // sources are always accepted, though large ones lose precision as a float.
        if (std::isfinite(n.d) && std::fabs(n.d) > std::numeric_limits<float>::max())
            return {Value{}, ItemError::OutOfRange};
        return {Value{static_cast<float>(n.d)}, ItemError::None};
    }
    return {Value{}, ItemError::OutOfRange};
}

} // namespace

ConvertResult convert(const Value& value, ValueType target) noexcept
{
    const Number n = toNumber(value);
    switch (target) {
    case ValueType::Bit: {
        ConvertResult r = integerTo<std::uint8_t>(n);
        // Bit keeps the uint8 result but refuses anything above 1, so 2 fails while 1.0 and true
        // give 1.
        if (r.ok() && std::get<std::uint8_t>(r.value) > 1)
            r.error = ItemError::OutOfRange;
        return r;
    }
    case ValueType::Bool: {
        // Bool goes through uint8, so 1, 1.0 and true all become true, and any failure is reported
        // as OutOfRange.
        ConvertResult r = integerTo<std::uint8_t>(n);
        if (!r.ok() || std::get<std::uint8_t>(r.value) > 1)
            return {Value{}, ItemError::OutOfRange};
        return {Value{std::get<std::uint8_t>(r.value) != 0}, ItemError::None};
    }
    case ValueType::Byte:
        return integerTo<std::uint8_t>(n);
    case ValueType::Word:
    case ValueType::Int:
        return integerTo<std::int16_t>(n);
    case ValueType::UWord:
        return integerTo<std::uint16_t>(n);
    case ValueType::DWord:
    case ValueType::DInt:
        return integerTo<std::int32_t>(n);
    case ValueType::UDWord:
        return integerTo<std::uint32_t>(n);
    case ValueType::Real:
        return realFrom(n);
    }
    return {Value{}, ItemError::OutOfRange};
}

double toDouble(const Value& value) noexcept
{
    // Each alternative is cast to double, so 64-bit integers above 2^53 may be rounded.
    return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

} // namespace softplc::core
