/*
 * Implements Variant's value semantics and its type conversions. A Variant keeps its type tag in
 * m_vt, a scalar union in m_v, text in m_str and an owned SafeArray in m_array. clear, copyFrom
 * and moveFrom keep these members and interface reference counts in step. changeType first
 * resolves a by-reference source, then dispatches on the source and target kinds. Objects convert
 * through their interfaces or their default property; everything else goes through a Number
 * (signed, unsigned or real) or through text. assignThroughRef writes a converted value into the
 * storage that a by-reference variant points to.
 */
#include "platform/com/Variant.h"

#include "platform/com/Dispatch.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace platform::com {

// The copy is made before clear for two reasons. other may live inside this variant, such as an
// element of its own array, and a throw while copying must leave this variant unchanged.
Variant& Variant::operator=(const Variant& other)
{
    if (this != &other) {
        Variant copy(other);
        clear();
        moveFrom(copy);
    }
    return *this;
}

void Variant::ArrayDeleter::operator()(SafeArray* a) const noexcept { delete a; }

void Variant::releaseInterface() noexcept { m_v.unknown->Release(); }

Variant& Variant::moveAssign(Variant& other) noexcept
{
    clear();
    moveFrom(other);
    return *this;
}

Variant::Variant(bool v)
    : m_vt(VT_BOOL)
{
    // Any truth value is normalized to VARIANT_TRUE or VARIANT_FALSE.
    m_v.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}
Variant::Variant(std::string v)
    : m_vt(VT_BSTR)
    , m_str(std::move(v))
{}
Variant::Variant(std::string_view v)
    : m_vt(VT_BSTR)
    , m_str(v)
{}
// A null pointer makes an empty string, not a null variant.
Variant::Variant(const char* v)
    : m_vt(VT_BSTR)
    , m_str(v ? v : "")
{}

// The tag combines VT_ARRAY with the element type, as in VT_ARRAY|VT_I4, and the array is owned
// through m_array.
Variant::Variant(SafeArray array)
    : m_vt(static_cast<VARTYPE>(VT_ARRAY | array.elementType()))
    , m_array(new SafeArray(std::move(array)))
{}

// The variant holds its own reference. A null pointer stays a null VT_DISPATCH.
Variant::Variant(IDispatch* d)
    : m_vt(VT_DISPATCH)
{
    m_v.unknown = d;
    if (d)
        d->AddRef();
}

Variant Variant::null()
{
    Variant v;
    v.m_vt = VT_NULL;
    return v;
}

Variant Variant::error(HRESULT scode) { return scalar(VT_ERROR, &Scalar::scode, scode); }

Variant Variant::fromUnknown(IUnknown* u)
{
    Variant v;
    v.m_vt = VT_UNKNOWN;
    v.m_v.unknown = u;
    if (u)
        u->AddRef();
    return v;
}

Variant Variant::fromBool(VARIANT_BOOL b)
{
    return scalar(VT_BOOL, &Scalar::boolVal, VARIANT_BOOL(b ? VARIANT_TRUE : VARIANT_FALSE));
}

Variant Variant::fromI1(std::int8_t x) { return scalar(VT_I1, &Scalar::i1, x); }

Variant Variant::fromUI2(std::uint16_t x) { return scalar(VT_UI2, &Scalar::ui2, x); }

Variant Variant::fromUI4(std::uint32_t x) { return scalar(VT_UI4, &Scalar::ui4, x); }

Variant Variant::fromI8(std::int64_t x) { return scalar(VT_I8, &Scalar::i8, x); }

Variant Variant::fromUI8(std::uint64_t x) { return scalar(VT_UI8, &Scalar::ui8, x); }

Variant Variant::fromInt(std::int32_t x) { return scalar(VT_INT, &Scalar::i4, x); }

Variant Variant::fromUInt(std::uint32_t x) { return scalar(VT_UINT, &Scalar::ui4, x); }

// VT_BYREF is masked out before being added back, so byRef accepts a tag that already carries it.
Variant Variant::byRef(VARTYPE vt, void* p)
{
    return scalar(static_cast<VARTYPE>((vt & ~VT_BYREF) | VT_BYREF), &Scalar::byref, p);
}

// The element type is masked to its base, so the tag is exactly VT_BYREF|VT_ARRAY|element. The
// pointer names a SafeArray the caller keeps.
Variant Variant::byRefArray(SafeArray* p, VARTYPE element)
{
    return byRef(static_cast<VARTYPE>(VT_ARRAY | (element & VT_TYPEMASK)), p);
}

IDispatch* Variant::dispatch() const { return static_cast<IDispatch*>(m_v.unknown); }

// A by-reference array points at the caller's SafeArray; an owned array lives in m_array.
const SafeArray* Variant::array() const
{
    if (!isArray())
        return nullptr;
    if (isByRef())
        return static_cast<const SafeArray*>(m_v.byref);
    return m_array.get();
}

SafeArray* Variant::array()
{
    if (!isArray())
        return nullptr;
    if (isByRef())
        return static_cast<SafeArray*>(m_v.byref);
    return m_array.get();
}

// Follows a chain of VT_VARIANT references, without copying, to the first variant that is not one.
// It stops at a null reference.
const Variant& Variant::target() const
{
    if (m_vt == (VT_VARIANT | VT_BYREF) && m_v.byref)
        return static_cast<const Variant*>(m_v.byref)->target();
    return *this;
}

// Produces a copy that holds no reference. Variant references recurse and array references copy
// the array deeply. Scalar references read the pointed value through the matching factory, and
// interface references take a new reference. A null pointer or an unlisted base type gives Empty.
Variant Variant::dereferenced() const
{
    if (!isByRef())
        return *this;
    if (!m_v.byref)
        return Variant();
    const VARTYPE base = static_cast<VARTYPE>(m_vt & ~VT_BYREF);
    if (base == VT_VARIANT)
        return static_cast<const Variant*>(m_v.byref)->dereferenced();
    if (base & VT_ARRAY)
        return Variant(*static_cast<const SafeArray*>(m_v.byref));
    Variant v;
    switch (base) {
    case VT_I2:
        v = Variant(*ref<std::int16_t>());
        break;
    case VT_I4:
        v = Variant(*ref<std::int32_t>());
        break;
    case VT_INT:
        v = fromInt(*ref<std::int32_t>());
        break;
    case VT_R4:
        v = Variant(*ref<float>());
        break;
    case VT_R8:
        v = Variant(*ref<double>());
        break;
    case VT_BOOL:
        v = fromBool(*ref<VARIANT_BOOL>());
        break;
    case VT_UI1:
        v = Variant(*ref<std::uint8_t>());
        break;
    case VT_I1:
        v = fromI1(*ref<std::int8_t>());
        break;
    case VT_UI2:
        v = fromUI2(*ref<std::uint16_t>());
        break;
    case VT_UI4:
        v = fromUI4(*ref<std::uint32_t>());
        break;
    case VT_UINT:
        v = fromUInt(*ref<std::uint32_t>());
        break;
    case VT_I8:
        v = fromI8(*ref<std::int64_t>());
        break;
    case VT_UI8:
        v = fromUI8(*ref<std::uint64_t>());
        break;
    case VT_ERROR:
        v = error(*ref<HRESULT>());
        break;
    case VT_BSTR:
        v = Variant(*ref<std::string>());
        break;
    case VT_DISPATCH:
        v = Variant(*ref<IDispatch*>());
        break;
    case VT_UNKNOWN:
        v = fromUnknown(*ref<IUnknown*>());
        break;
    default:
        break;
    }
    return v;
}

// The interface is released before the tag is reset, because only the tag says that m_v holds one.
void Variant::clear()
{
    if ((m_vt == VT_DISPATCH || m_vt == VT_UNKNOWN) && m_v.unknown)
        m_v.unknown->Release();
    m_vt = VT_EMPTY;
    m_v.i8 = 0;
    m_str.clear();
    if (m_array)
        m_array.reset();
}

// The scalar union is copied bitwise, so a by-reference copy points at the same storage as its
// source. Only owned arrays need a deep copy, and only interfaces need AddRef.
void Variant::copyFrom(const Variant& other)
{
    m_vt = other.m_vt;
    m_v = other.m_v;
    // Called on a fresh variant: an empty string needs no assignment.
    if (!other.m_str.empty())
        m_str = other.m_str;
    if (other.m_array)
        m_array.reset(new SafeArray(*other.m_array));
    if ((m_vt == VT_DISPATCH || m_vt == VT_UNKNOWN) && m_v.unknown)
        m_v.unknown->AddRef();
}

void Variant::moveFrom(Variant& other) noexcept
{
    // The source is left Empty with a zeroed scalar. The interface reference moves with the bits,
    // so no AddRef or Release is needed.
    m_vt = std::exchange(other.m_vt, VT_EMPTY);
    m_v = std::exchange(other.m_v, Scalar{});
    // Called on an empty variant; most values are scalars with no text.
    if (!other.m_str.empty()) {
        m_str = std::move(other.m_str);
        // The source string is cleared explicitly because a moved-from string has an unspecified
        // value.
        other.m_str.clear();
    }
    if (other.m_array)
        m_array = std::move(other.m_array);
}

// --- conversion -------------------------------------------------------------

namespace {

// The intermediate form of a scalar on its way to another type.
struct Number {
    // kind says which of s, u or d holds the value.
    enum Kind {
        Signed,
        Unsigned,
        Real
    } kind = Signed;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double d = 0;
};

// Matches the C-locale whitespace set without depending on the current locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Text as a number, in the C locale. "&H1F" and "&O17" are hexadecimal and
// octal integers. Empty or malformed text is a type mismatch.
HRESULT parseNumber(std::string_view text, Number& out)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return DISP_E_TYPEMISMATCH;
    // "&H1F" gives 31 and "&O17" gives 15, both unsigned. A sign after the prefix, or text after
    // the digits, is a type mismatch, and a value above 64 bits is overflow.
    if (text.size() > 2 && text[0] == '&' &&
        (text[1] == 'H' || text[1] == 'h' || text[1] == 'O' || text[1] == 'o')) {
        const int base = (text[1] == 'H' || text[1] == 'h') ? 16 : 8;
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), v, base);
        if (ec == std::errc::result_out_of_range)
            return DISP_E_OVERFLOW;
        if (ec != std::errc() || p != text.data() + text.size())
            return DISP_E_TYPEMISMATCH;
        out.kind = Number::Unsigned;
        out.u = v;
        return S_OK;
    }
    bool negative = false;
    // The sign is stripped by hand and reapplied. The next character must be a digit or '.', which
    // rejects words such as "inf" and a second sign. " -2.5 " parses to the real -2.5.
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
        return DISP_E_TYPEMISMATCH;
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    if (ec != std::errc() || p != text.data() + text.size())
        return DISP_E_TYPEMISMATCH;
    out.kind = Number::Real;
    out.d = negative ? -d : d;
    return S_OK;
}

// Truth values become -1 or 0, and so do the texts "True" and "False" in any case. Empty is 0.
// Null, error, object, array and by-reference variants are type mismatches.
HRESULT toNumber(const Variant& v, Number& out)
{
    switch (v.vt()) {
    case VT_EMPTY:
        out = {Number::Signed, 0, 0, 0};
        return S_OK;
    case VT_I1:
        out = {Number::Signed, v.i1(), 0, 0};
        return S_OK;
    case VT_I2:
        out = {Number::Signed, v.i2(), 0, 0};
        return S_OK;
    case VT_I4:
    case VT_INT:
        out = {Number::Signed, v.i4(), 0, 0};
        return S_OK;
    case VT_I8:
        out = {Number::Signed, v.i8(), 0, 0};
        return S_OK;
    case VT_BOOL:
        out = {Number::Signed, v.boolVal() ? -1 : 0, 0, 0};
        return S_OK;
    case VT_UI1:
        out = {Number::Unsigned, 0, v.ui1(), 0};
        return S_OK;
    case VT_UI2:
        out = {Number::Unsigned, 0, v.ui2(), 0};
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        out = {Number::Unsigned, 0, v.ui4(), 0};
        return S_OK;
    case VT_UI8:
        out = {Number::Unsigned, 0, v.ui8(), 0};
        return S_OK;
    case VT_R4:
        out = {Number::Real, 0, 0, v.r4()};
        return S_OK;
    case VT_R8:
        out = {Number::Real, 0, 0, v.r8()};
        return S_OK;
    case VT_BSTR: {
        if (equalsIgnoreCase(v.bstr(), "true")) {
            out = {Number::Signed, -1, 0, 0};
            return S_OK;
        }
        if (equalsIgnoreCase(v.bstr(), "false")) {
            out = {Number::Signed, 0, 0, 0};
            return S_OK;
        }
        return parseNumber(v.bstr(), out);
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Real to integer: round half to even, as the platform does.
template <typename T>
HRESULT integerFrom(const Number& n, T& out)
{
    using L = std::numeric_limits<T>;
    // Each kind is range-checked against T before the cast. For T = uint8_t, -1 and 256 both
    // overflow while 255 fits.
    switch (n.kind) {
    case Number::Signed:
        if constexpr (L::is_signed) {
            if (n.s < static_cast<std::int64_t>(L::min()) || n.s > static_cast<std::int64_t>(L::max()))
                return DISP_E_OVERFLOW;
        } else {
            if (n.s < 0 || static_cast<std::uint64_t>(n.s) > static_cast<std::uint64_t>(L::max()))
                return DISP_E_OVERFLOW;
        }
        out = static_cast<T>(n.s);
        return S_OK;
    case Number::Unsigned:
        if (n.u > static_cast<std::uint64_t>(L::max()))
            return DISP_E_OVERFLOW;
        out = static_cast<T>(n.u);
        return S_OK;
    case Number::Real: {
        if (std::isnan(n.d))
            return DISP_E_OVERFLOW;
        // nearbyint rounds in the current mode, which by default takes 2.5 to 2 and 3.5 to 4. NaN
        // has no integer value and is reported as overflow.
        const double r = std::nearbyint(n.d);
        // Compare in long double so that the limits of 64-bit types are exact.
        if (static_cast<long double>(r) < static_cast<long double>(L::min()) ||
            static_cast<long double>(r) > static_cast<long double>(L::max()))
            return DISP_E_OVERFLOW;
        out = static_cast<T>(r);
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

double realFrom(const Number& n)
{
    switch (n.kind) {
    case Number::Signed:
        return static_cast<double>(n.s);
    case Number::Unsigned:
        return static_cast<double>(n.u);
    case Number::Real:
        return n.d;
    }
    return 0;
}

std::string formatReal(double d, int digits)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    // %G switches to exponent form for large or tiny magnitudes and drops trailing zeros. At 15
    // digits, 0.1 gives "0.1" and 1e20 gives an exponent form.
    std::snprintf(buf, sizeof buf, "%.*G", digits, d);
    std::string s(buf);
    // "1E+020" style exponents are not produced by %G on this platform, but
    // strip leading zeros in the exponent to be sure of "1E+20".
    auto e = s.find('E');
    // first is the first exponent digit after the sign. k stops before the last character, so at
    // least one digit remains: "1E+000" becomes "1E+0".
    if (e != std::string::npos && e + 2 < s.size()) {
        std::size_t first = e + 2;
        std::size_t k = first;
        while (k + 1 < s.size() && s[k] == '0')
            ++k;
        s.erase(first, k - first);
    }
    if (s == "-0")
        s = "0";
    return s;
}

HRESULT toText(const Variant& v, std::uint16_t flags, std::string& out)
{
    switch (v.vt()) {
    case VT_EMPTY:
        out.clear();
        return S_OK;
    case VT_BSTR:
        out = v.bstr();
        return S_OK;
    // VARIANT_ALPHABOOL selects the words; otherwise -1 and 0 match what toNumber gives for truth
    // values.
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            out = v.boolVal() ? "True" : "False";
        else
            out = v.boolVal() ? "-1" : "0";
        return S_OK;
    case VT_R4:
        // Seven and fifteen significant digits are the widths used for single and double
        // precision.
        out = formatReal(v.r4(), 7);
        return S_OK;
    case VT_R8:
        out = formatReal(v.r8(), 15);
        return S_OK;
    default:
        break;
    }
    Number n;
    if (HRESULT h = toNumber(v, n); FAILED(h))
        return h;
    // Only integer variants reach this point; null, error and object sources fail in toNumber.
    out = n.kind == Number::Unsigned ? std::to_string(n.u) : std::to_string(n.s);
    return S_OK;
}

template <typename T>
HRESULT convertInteger(const Variant& src, T& out)
{
    Number n;
    if (HRESULT h = toNumber(src, n); FAILED(h))
        return h;
    return integerFrom(n, out);
}

// --- conversion by source kind ---------------------------------------------------

// An object as another of its interfaces.
HRESULT objectAsInterface(Variant& dest, const Variant& src, VARTYPE to)
{
    // A null interface converts to a null of the target kind without any query.
    if (!src.unknown()) {
        dest = to == VT_UNKNOWN ? Variant::fromUnknown(nullptr) : Variant(static_cast<IDispatch*>(nullptr));
        return S_OK;
    }
    if (to == VT_UNKNOWN) {
        dest = Variant::fromUnknown(src.unknown());
        return S_OK;
    }
    // For VT_DISPATCH the object is queried, and one without IDispatch is a type mismatch. The new
    // variant takes its own reference.
    ComPtr<IDispatch> d;
    if (FAILED(src.unknown()->QueryInterface(IDispatch::iid, d.putVoid())))
        return DISP_E_TYPEMISMATCH;
    dest = Variant(d.get());
    return S_OK;
}

// An object converts through its default (DISPID 0) property.
HRESULT objectValue(Variant& dest, const Variant& src, VARTYPE to, std::uint16_t flags)
{
    // Only a non-null IDispatch has a default property to read, and VARIANT_NOVALUEPROP forbids
    // reading it.
    if (src.vt() != VT_DISPATCH || !src.dispatch() || (flags & VARIANT_NOVALUEPROP))
        return DISP_E_TYPEMISMATCH;
    DispParams none;
    Variant value;
    if (FAILED(src.dispatch()->Invoke(DISPID_VALUE, 0, DISPATCH_PROPERTYGET, none, &value, nullptr, nullptr)))
        return DISP_E_TYPEMISMATCH;
    // A default property that is itself an IDispatch is refused rather than read again. Any other
    // value is converted with the same flags.
    if (value.vt() == VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;
    return Variant::changeType(dest, value, to, flags);
}

// A VT_DISPATCH or VT_UNKNOWN source.
HRESULT convertObject(Variant& dest, const Variant& src, VARTYPE to, std::uint16_t flags)
{
    if (to == VT_UNKNOWN || to == VT_DISPATCH)
        return objectAsInterface(dest, src, to);
    return objectValue(dest, src, to, flags);
}

template <typename T, typename Make>
HRESULT integerAs(const Variant& src, Make make, Variant& out)
{
    T x{};
    if (HRESULT h = convertInteger(src, x); FAILED(h))
        return h;
    out = make(x);
    return S_OK;
}

HRESULT integerVariant(const Variant& src, VARTYPE to, Variant& out)
{
    // plain uses the overloaded constructors, which give VT_I2, VT_I4 and VT_UI1. The named
    // factories are needed where a C++ type is shared, as int32_t is by VT_I4 and VT_INT.
    const auto plain = [](auto x) { return Variant(x); };
    switch (to) {
    case VT_I1:
        return integerAs<std::int8_t>(src, &Variant::fromI1, out);
    case VT_I2:
        return integerAs<std::int16_t>(src, plain, out);
    case VT_I4:
        return integerAs<std::int32_t>(src, plain, out);
    case VT_INT:
        return integerAs<std::int32_t>(src, &Variant::fromInt, out);
    case VT_I8:
        return integerAs<std::int64_t>(src, &Variant::fromI8, out);
    case VT_UI1:
        return integerAs<std::uint8_t>(src, plain, out);
    case VT_UI2:
        return integerAs<std::uint16_t>(src, &Variant::fromUI2, out);
    case VT_UI4:
        return integerAs<std::uint32_t>(src, &Variant::fromUI4, out);
    case VT_UINT:
        return integerAs<std::uint32_t>(src, &Variant::fromUInt, out);
    case VT_UI8:
        return integerAs<std::uint64_t>(src, &Variant::fromUI8, out);
    // Targets with no case here, such as VT_VARIANT, report a bad type.
    default:
        return DISP_E_BADVARTYPE;
    }
}

// A real or truth value from the source's number.
HRESULT realOrBoolVariant(const Variant& src, VARTYPE to, Variant& out)
{
    Number n;
    if (HRESULT h = toNumber(src, n); FAILED(h))
        return h;
    if (to == VT_BOOL) {
        // Any nonzero value of any kind is true.
        out = Variant(n.kind == Number::Real ? n.d != 0 : (n.kind == Number::Signed ? n.s != 0 : n.u != 0));
        return S_OK;
    }
    const double d = realFrom(n);
    if (to == VT_R8) {
        out = Variant(d);
        return S_OK;
    }
    // A finite double beyond float's range is overflow; 1e39 is one example. Infinities and NaN
    // convert unchanged.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        return DISP_E_OVERFLOW;
    out = Variant(static_cast<float>(d));
    return S_OK;
}

HRESULT textVariant(const Variant& src, std::uint16_t flags, Variant& out)
{
    std::string s;
    if (HRESULT h = toText(src, flags, s); FAILED(h))
        return h;
    out = Variant(std::move(s));
    return S_OK;
}

// A number, truth value, text or empty source, converted by the target type.
HRESULT convertScalar(Variant& dest, const Variant& src, VARTYPE to, std::uint16_t flags)
{
    // The result is built in r and stored only on success, so a failure leaves dest unchanged.
    // When dest is the source, the source is read in full before being overwritten.
    Variant r;
    HRESULT h = S_OK;
    switch (to) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return DISP_E_TYPEMISMATCH;
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
        h = realOrBoolVariant(src, to, r);
        break;
    case VT_BSTR:
        h = textVariant(src, flags, r);
        break;
    default:
        h = integerVariant(src, to, r);
        break;
    }
    if (FAILED(h))
        return h;
    dest = std::move(r);
    return S_OK;
}

} // namespace

HRESULT Variant::changeType(VARTYPE to, std::uint16_t flags) { return changeType(*this, *this, to, flags); }

HRESULT Variant::changeType(Variant& dest, const Variant& source, VARTYPE to, std::uint16_t flags)
{
    // A by-reference target is refused. A by-reference source is first resolved into an owned
    // copy, which keeps the value alive when dest is the source.
    if (to & VT_BYREF)
        return DISP_E_BADVARTYPE;
    const Variant resolved = source.isByRef() ? source.dereferenced() : Variant();
    const Variant& src = source.isByRef() ? resolved : source;

    // A value of the same type is copied. When dest is the source, a by-reference variant is
    // replaced by its value and a plain one is left as it is. Arrays pass this test only when
    // their types match exactly.
    if (src.vt() == to) {
        if (&dest != &source)
            dest = src;
        else if (source.isByRef())
            dest = resolved;
        return S_OK;
    }
    if ((to & VT_ARRAY) || src.isArray())
        return DISP_E_TYPEMISMATCH;
    if (to == VT_EMPTY) {
        dest.clear();
        return S_OK;
    }
    // Null and error values convert neither to nor from other types. Any source, these included,
    // can still become Empty through the clear above.
    if (src.vt() == VT_NULL || src.vt() == VT_ERROR || to == VT_NULL || to == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (src.vt() == VT_DISPATCH || src.vt() == VT_UNKNOWN)
        return convertObject(dest, src, to, flags);
    return convertScalar(dest, src, to, flags);
}

HRESULT Variant::assignThroughRef(const Variant& value) const
{
    // The method can be const because it changes only the storage the reference points to.
    if (!isByRef() || !m_v.byref)
        return E_INVALIDARG;
    const VARTYPE base = static_cast<VARTYPE>(m_vt & ~VT_BYREF);
    // A VARIANT target receives the value with any reference resolved.
    if (base == VT_VARIANT) {
        *static_cast<Variant*>(m_v.byref) = value.dereferenced();
        return S_OK;
    }
    // An array target needs a source of exactly the same array type, and it receives a deep copy.
    if (base & VT_ARRAY) {
        Variant v = value.dereferenced();
        if (v.vt() != base || !v.array())
            return DISP_E_TYPEMISMATCH;
        *static_cast<SafeArray*>(m_v.byref) = *v.array();
        return S_OK;
    }
    // The value is converted to the target's base type first, so a failed conversion writes
    // nothing. VT_INT and VT_UINT use the same 32-bit slots as VT_I4 and VT_UI4.
    Variant converted;
    if (HRESULT h = changeType(converted, value, base); FAILED(h))
        return h;
    switch (base) {
    case VT_I2:
        *ref<std::int16_t>() = converted.i2();
        break;
    case VT_I4:
    case VT_INT:
        *ref<std::int32_t>() = converted.i4();
        break;
    case VT_R4:
        *ref<float>() = converted.r4();
        break;
    case VT_R8:
        *ref<double>() = converted.r8();
        break;
    case VT_BOOL:
        *ref<VARIANT_BOOL>() = converted.boolVal();
        break;
    case VT_UI1:
        *ref<std::uint8_t>() = converted.ui1();
        break;
    case VT_I1:
        *ref<std::int8_t>() = converted.i1();
        break;
    case VT_UI2:
        *ref<std::uint16_t>() = converted.ui2();
        break;
    case VT_UI4:
    case VT_UINT:
        *ref<std::uint32_t>() = converted.ui4();
        break;
    case VT_I8:
        *ref<std::int64_t>() = converted.i8();
        break;
    case VT_UI8:
        *ref<std::uint64_t>() = converted.ui8();
        break;
    case VT_BSTR:
        *ref<std::string>() = converted.bstr();
        break;
    // Base types that convert but have no storage case here, such as VT_DISPATCH and VT_UNKNOWN,
    // report a bad type.
    default:
        return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

bool operator==(const Variant& a, const Variant& b)
{
    if (a.m_vt != b.m_vt)
        return false;
    // By-reference variants are equal only when they point at the same storage, whatever the
    // values there.
    if (a.isByRef())
        return a.m_v.byref == b.m_v.byref;
    // Owned arrays compare deeply, and two null array pointers compare equal.
    if (a.isArray()) {
        if (!a.m_array || !b.m_array)
            return a.m_array == b.m_array;
        return *a.m_array == *b.m_array;
    }
    // Each case compares the union member of the type's width, so I1 and UI1 share a comparison,
    // as do I2, UI2 and BOOL. Reals compare as floating point, so NaN never equals itself and 0.0
    // equals -0.0. Types without a case compare all 64 bits.
    switch (a.m_vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        return a.m_str == b.m_str;
    case VT_R4:
        return a.m_v.r4 == b.m_v.r4;
    case VT_R8:
        return a.m_v.r8 == b.m_v.r8;
    case VT_I1:
    case VT_UI1:
        return a.m_v.ui1 == b.m_v.ui1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return a.m_v.ui2 == b.m_v.ui2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return a.m_v.ui4 == b.m_v.ui4;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return a.m_v.unknown == b.m_v.unknown;
    default:
        return a.m_v.ui8 == b.m_v.ui8;
    }
}

std::string varTypeName(VARTYPE vt)
{
    static constexpr std::pair<VARTYPE, const char*> names[] = {
        {VT_EMPTY, "VT_EMPTY"},     {VT_NULL, "VT_NULL"},
        {VT_I2, "VT_I2"},           {VT_I4, "VT_I4"},
        {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},
        {VT_CY, "VT_CY"},           {VT_DATE, "VT_DATE"},
        {VT_BSTR, "VT_BSTR"},       {VT_DISPATCH, "VT_DISPATCH"},
        {VT_ERROR, "VT_ERROR"},     {VT_BOOL, "VT_BOOL"},
        {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"},
        {VT_DECIMAL, "VT_DECIMAL"}, {VT_I1, "VT_I1"},
        {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"},
        {VT_UI4, "VT_UI4"},         {VT_I8, "VT_I8"},
        {VT_UI8, "VT_UI8"},         {VT_INT, "VT_INT"},
        {VT_UINT, "VT_UINT"},
    };
    // Flags come first, then the base name, as in "VT_BYREF|VT_I4". A base missing from the table
    // prints as "VT_" followed by its number.
    std::string s;
    if (vt & VT_BYREF)
        s += "VT_BYREF|";
    if (vt & VT_ARRAY)
        s += "VT_ARRAY|";
    const VARTYPE base = vt & VT_TYPEMASK;
    for (auto [code, name] : names) {
        if (code == base)
            return s + name;
    }
    return s + "VT_" + std::to_string(base);
}

std::string Variant::debugString() const
{
    std::string text;
    // Scalars show their text, with words for truth values, as in "VT_BOOL(True)". Arrays,
    // references and types that toText cannot render show the type name alone.
    if (!isArray() && !isByRef() && SUCCEEDED(toText(*this, VARIANT_ALPHABOOL, text)))
        return varTypeName(m_vt) + "(" + text + ")";
    return varTypeName(m_vt);
}

} // namespace platform::com
