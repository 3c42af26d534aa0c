#pragma once

#include "platform/com/HResult.h"
#include "platform/com/VarType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct IUnknown;
struct IDispatch;

namespace platform::com {

class SafeArray;

// A self-describing value with the platform's type codes. Copies are deep
// (strings, arrays); interface values hold a reference. A BYREF variant points
// at storage the caller owns and never frees it.
class Variant {
public:
    // Special members and common scalars are inline: arrays of thousands of
    // variants copy, move and free them one by one.
    Variant() noexcept = default;
    Variant(const Variant& other)
        : m_vt(other.m_vt)
        , m_v(other.m_v)
    {
        if (other.ownsResources())
            copyFrom(other);
    }
    Variant(Variant&& other) noexcept
        : m_vt(other.m_vt)
        , m_v(other.m_v)
    {
        if (other.ownsResources()) {
            moveFrom(other);
            return;
        }
        other.m_vt = VT_EMPTY;
        other.m_v.i8 = 0;
    }
    Variant& operator=(const Variant& other);
    // Scalars move in place; anything that owns text, an array or an
    // interface takes the full path.
    Variant& operator=(Variant&& other) noexcept
    {
        if (this == &other)
            return *this;
        if (!ownsResources() && !other.ownsResources()) {
            m_vt = other.m_vt;
            m_v = other.m_v;
            other.m_vt = VT_EMPTY;
            other.m_v.i8 = 0;
            return *this;
        }
        return moveAssign(other);
    }
    ~Variant()
    {
        if ((m_vt == VT_DISPATCH || m_vt == VT_UNKNOWN) && m_v.unknown)
            releaseInterface();
    }

    explicit Variant(std::int16_t v) noexcept
        : m_vt(VT_I2)
    {
        m_v.i2 = v;
    }
    explicit Variant(std::int32_t v) noexcept
        : m_vt(VT_I4)
    {
        m_v.i4 = v;
    }
    explicit Variant(float v) noexcept
        : m_vt(VT_R4)
    {
        m_v.r4 = v;
    }
    explicit Variant(double v) noexcept
        : m_vt(VT_R8)
    {
        m_v.r8 = v;
    }
    explicit Variant(bool v);
    explicit Variant(std::uint8_t v) noexcept
        : m_vt(VT_UI1)
    {
        m_v.ui1 = v;
    }
    explicit Variant(std::string v);
    explicit Variant(std::string_view v);
    explicit Variant(const char* v);
    explicit Variant(SafeArray array);
    explicit Variant(IDispatch* d);

    static Variant null();
    static Variant error(HRESULT scode);
    // An optional argument that was left out.
    static Variant missing() { return error(DISP_E_PARAMNOTFOUND); }
    static Variant fromUnknown(IUnknown* u);
    static Variant fromBool(VARIANT_BOOL b);
    static Variant fromI1(std::int8_t v);
    static Variant fromUI2(std::uint16_t v);
    static Variant fromUI4(std::uint32_t v);
    static Variant fromI8(std::int64_t v);
    static Variant fromUI8(std::uint64_t v);
    static Variant fromInt(std::int32_t v);
    static Variant fromUInt(std::uint32_t v);

    // BYREF: `p` must outlive the variant. `vt` is the pointed-at type.
    static Variant byRef(VARTYPE vt, void* p);
    static Variant byRef(Variant* p) { return byRef(VT_VARIANT, p); }
    static Variant byRef(std::int32_t* p) { return byRef(VT_I4, p); }
    static Variant byRef(float* p) { return byRef(VT_R4, p); }
    static Variant byRef(double* p) { return byRef(VT_R8, p); }
    static Variant byRef(std::uint8_t* p) { return byRef(VT_UI1, p); }
    static Variant byRef(std::string* p) { return byRef(VT_BSTR, p); }
    static Variant byRefI2(std::int16_t* p) { return byRef(VT_I2, p); }
    static Variant byRefBool(VARIANT_BOOL* p) { return byRef(VT_BOOL, p); }
    static Variant byRefArray(SafeArray* p, VARTYPE element);

    VARTYPE vt() const { return m_vt; }
    VARTYPE baseType() const { return m_vt & VT_TYPEMASK; }
    bool isByRef() const { return (m_vt & VT_BYREF) != 0; }
    bool isArray() const { return (m_vt & VT_ARRAY) != 0; }
    bool isEmpty() const { return m_vt == VT_EMPTY; }
    bool isNull() const { return m_vt == VT_NULL; }
    bool isMissing() const { return m_vt == VT_ERROR && m_v.scode == DISP_E_PARAMNOTFOUND; }

    // Raw access; the caller has checked vt().
    std::int16_t i2() const { return m_v.i2; }
    std::int32_t i4() const { return m_v.i4; }
    float r4() const { return m_v.r4; }
    double r8() const { return m_v.r8; }
    VARIANT_BOOL boolVal() const { return m_v.boolVal; }
    std::uint8_t ui1() const { return m_v.ui1; }
    std::int8_t i1() const { return m_v.i1; }
    std::uint16_t ui2() const { return m_v.ui2; }
    std::uint32_t ui4() const { return m_v.ui4; }
    std::int64_t i8() const { return m_v.i8; }
    std::uint64_t ui8() const { return m_v.ui8; }
    HRESULT scode() const { return m_v.scode; }
    const std::string& bstr() const { return m_str; }
    std::string& bstr() { return m_str; }
    IUnknown* unknown() const { return m_v.unknown; }
    IDispatch* dispatch() const;
    // VT_ARRAY (not BYREF): the array; BYREF arrays: the pointed-at array.
    const SafeArray* array() const;
    SafeArray* array();
    void* byRefPointer() const { return m_v.byref; }
    template <typename T>
    T* ref() const
    {
        return static_cast<T*>(m_v.byref);
    }

    // The variant a VT_VARIANT|VT_BYREF points at, else this one.
    const Variant& target() const;
    // A copy with every BYREF level resolved.
    Variant dereferenced() const;

    void clear();

    // Converts in place with the platform's rules; unchanged on failure.
    [[nodiscard]] HRESULT changeType(VARTYPE to, std::uint16_t flags = 0);
    // dest receives src converted to `to`; dest is untouched on failure and
    // may be src itself.
    [[nodiscard]] static HRESULT changeType(Variant& dest, const Variant& src, VARTYPE to,
                                            std::uint16_t flags = 0);

    // Stores `value`, converted to the pointed-at type, through a BYREF
    // variant. The target is untouched on failure.
    [[nodiscard]] HRESULT assignThroughRef(const Variant& value) const;

    friend bool operator==(const Variant& a, const Variant& b);
    std::string debugString() const;

private:
    bool ownsResources() const noexcept
    {
        return m_vt == VT_DISPATCH || m_vt == VT_UNKNOWN || !m_str.empty() || m_array;
    }
    Variant& moveAssign(Variant& other) noexcept;
    void releaseInterface() noexcept;
    void copyFrom(const Variant& other);
    void moveFrom(Variant& other) noexcept;

    union Scalar {
        std::int64_t i8;
        std::uint64_t ui8;
        std::int32_t i4;
        std::uint32_t ui4;
        std::int16_t i2;
        std::uint16_t ui2;
        std::int8_t i1;
        std::uint8_t ui1;
        float r4;
        double r8;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        IUnknown* unknown;
        void* byref;
    };
    // A scalar variant of type `vt` with one field of the union set.
    template <typename T>
    static Variant scalar(VARTYPE vt, T Scalar::*field, T value)
    {
        Variant v;
        v.m_vt = vt;
        v.m_v.*field = value;
        return v;
    }

    VARTYPE m_vt = VT_EMPTY;
    Scalar m_v{};
    std::string m_str;
    // Frees where SafeArray is complete, so that the members above can be
    // inline with SafeArray only declared.
    struct ArrayDeleter {
        void operator()(SafeArray* a) const noexcept;
    };
    std::unique_ptr<SafeArray, ArrayDeleter> m_array;
};

// Name of a type code for messages: "VT_I4", "VT_ARRAY|VT_BSTR".
std::string varTypeName(VARTYPE vt);

} // namespace platform::com
