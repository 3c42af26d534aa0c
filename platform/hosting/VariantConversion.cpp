/*
 * Carries values between Qt's QVariant and the automation Variant in both directions, with
 * varTypeOf as the one table of which Qt type maps to which VARTYPE. toComVariant builds a Variant
 * straight from the Qt value's own type. toQVariant goes the other way: it asks
 * Variant::changeType to coerce the input to the target's VARTYPE and unpacks the result with
 * fromConverted. A QVariant target is first resolved by naturalQVariant to a concrete Qt type
 * chosen from the Variant's own type, which then re-enters toQVariant. Qt types that varTypeOf
 * maps to VT_EMPTY are refused in both directions.
 */
#include "platform/hosting/VariantConversion.h"

#include <QByteArray>
#include <QString>

namespace platform::hosting {

VARTYPE varTypeOf(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Bool:
        return VT_BOOL;
    case QMetaType::Int:
        return VT_I4;
    case QMetaType::UInt:
        return VT_UI4;
    case QMetaType::Long:
        // long follows the platform's width: where it is 4 bytes it maps to VT_I4, otherwise to
        // VT_I8, and fromConverted reads the matching Variant member.
        return sizeof(long) == 4 ? VT_I4 : VT_I8;
    case QMetaType::ULong:
        return sizeof(unsigned long) == 4 ? VT_UI4 : VT_UI8;
    case QMetaType::LongLong:
        return VT_I8;
    case QMetaType::ULongLong:
        return VT_UI8;
    case QMetaType::Short:
        return VT_I2;
    case QMetaType::UShort:
        return VT_UI2;
    case QMetaType::Char:
    case QMetaType::SChar:
        return VT_I1;
    case QMetaType::UChar:
        return VT_UI1;
    case QMetaType::Double:
        return VT_R8;
    case QMetaType::Float:
        return VT_R4;
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
        // QByteArray and QChar travel as text too; a QChar target is later narrowed to exactly one
        // character in toQVariant.
        return VT_BSTR;
    case QMetaType::QVariant:
        return VT_VARIANT;
    default:
        return VT_EMPTY;
    }
}

HRESULT toComVariant(const QVariant& value, platform::com::Variant& out)
{
    if (!value.isValid()) {
        out = platform::com::Variant();
        return S_OK;
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        out = platform::com::Variant(value.toBool());
        return S_OK;
    case QMetaType::Int:
        out = platform::com::Variant(static_cast<std::int32_t>(value.toInt()));
        return S_OK;
    case QMetaType::UInt:
        out = platform::com::Variant::fromUI4(value.toUInt());
        return S_OK;
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qlonglong v = value.toLongLong();
        // Long and LongLong share this path; varTypeOf answers VT_I4 only for a 4-byte long, so a
        // LongLong always becomes VT_I8.
        out = varTypeOf(value.metaType()) == VT_I4 ? platform::com::Variant(static_cast<std::int32_t>(v))
                                                   : platform::com::Variant::fromI8(v);
        return S_OK;
    }
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        out = varTypeOf(value.metaType()) == VT_UI4
                  ? platform::com::Variant::fromUI4(static_cast<std::uint32_t>(v))
                  : platform::com::Variant::fromUI8(v);
        return S_OK;
    }
    case QMetaType::Short:
        out = platform::com::Variant(static_cast<std::int16_t>(value.toInt()));
        return S_OK;
    case QMetaType::UShort:
        out = platform::com::Variant::fromUI2(static_cast<std::uint16_t>(value.toUInt()));
        return S_OK;
    case QMetaType::Char:
    case QMetaType::SChar:
        out = platform::com::Variant::fromI1(static_cast<std::int8_t>(value.toInt()));
        return S_OK;
    case QMetaType::UChar:
        out = platform::com::Variant(static_cast<std::uint8_t>(value.toUInt()));
        return S_OK;
    case QMetaType::Double:
        out = platform::com::Variant(value.toDouble());
        return S_OK;
    case QMetaType::Float:
        out = platform::com::Variant(value.toFloat());
        return S_OK;
    case QMetaType::QString:
    case QMetaType::QChar:
        // A QChar goes through toString and yields a one-character string; QByteArray bytes,
        // below, are taken as they are without any decoding.
        out = platform::com::Variant(value.toString().toStdString());
        return S_OK;
    case QMetaType::QByteArray:
        out = platform::com::Variant(value.toByteArray().toStdString());
        return S_OK;
    default:
        return DISP_E_BADVARTYPE;
    }
}

namespace {

// The Qt value of a Variant already converted to `vt`.
QVariant fromConverted(const platform::com::Variant& v, QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Bool:
        // Any VARIANT_BOOL other than VARIANT_FALSE reads as true.
        return QVariant(v.boolVal() != VARIANT_FALSE);
    case QMetaType::Int:
        return QVariant(static_cast<int>(v.i4()));
    case QMetaType::UInt:
        return QVariant(static_cast<uint>(v.ui4()));
    case QMetaType::Long:
        // Reads the same member that varTypeOf chose for this width of long: i4 for 4 bytes, i8
        // otherwise.
        return sizeof(long) == 4 ? QVariant::fromValue(static_cast<long>(v.i4()))
                                 : QVariant::fromValue(static_cast<long>(v.i8()));
    case QMetaType::ULong:
        return sizeof(unsigned long) == 4 ? QVariant::fromValue(static_cast<unsigned long>(v.ui4()))
                                          : QVariant::fromValue(static_cast<unsigned long>(v.ui8()));
    case QMetaType::LongLong:
        return QVariant(static_cast<qlonglong>(v.i8()));
    case QMetaType::ULongLong:
        return QVariant(static_cast<qulonglong>(v.ui8()));
    case QMetaType::Short:
        return QVariant::fromValue(static_cast<short>(v.i2()));
    case QMetaType::UShort:
        return QVariant::fromValue(static_cast<ushort>(v.ui2()));
    case QMetaType::Char:
        return QVariant::fromValue(static_cast<char>(v.i1()));
    case QMetaType::SChar:
        return QVariant::fromValue(static_cast<signed char>(v.i1()));
    case QMetaType::UChar:
        return QVariant::fromValue(static_cast<uchar>(v.ui1()));
    case QMetaType::Double:
        return QVariant(v.r8());
    case QMetaType::Float:
        return QVariant(v.r4());
    case QMetaType::QString:
        return QVariant(QString::fromStdString(v.bstr()));
    case QMetaType::QByteArray:
        return QVariant(QByteArray::fromStdString(v.bstr()));
    default:
        return {};
    }
}

// A Variant's natural Qt value, for properties of type QVariant.
HRESULT naturalQVariant(const platform::com::Variant& value, QVariant& out)
{
    // Dereferencing first makes a by-reference argument report the type it refers to.
    const platform::com::Variant v = value.dereferenced();
    QMetaType type;
    switch (v.vt()) {
    case VT_EMPTY:
    case VT_NULL:
        out = QVariant();
        return S_OK;
    case VT_BOOL:
        type = QMetaType::fromType<bool>();
        break;
    // All small integers widen to int, so a VT_UI1 of 200 comes back as the int 200 rather than as
    // a uchar.
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
        type = QMetaType::fromType<int>();
        break;
    case VT_UI4:
    case VT_UINT:
        type = QMetaType::fromType<uint>();
        break;
    case VT_I8:
        type = QMetaType::fromType<qlonglong>();
        break;
    case VT_UI8:
        type = QMetaType::fromType<qulonglong>();
        break;
    case VT_R4:
        type = QMetaType::fromType<float>();
        break;
    case VT_R8:
        type = QMetaType::fromType<double>();
        break;
    case VT_BSTR:
        type = QMetaType::fromType<QString>();
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    // The chosen type is never QVariant, so this call takes the changeType path and does not come
    // back here.
    return toQVariant(v, type, out);
}

} // namespace

HRESULT toQVariant(const platform::com::Variant& value, QMetaType type, QVariant& out)
{
    // The target's VARTYPE picks the path: VT_VARIANT takes a type from the value, VT_EMPTY means
    // Qt has no Variant form, and anything else is a coercion.
    const VARTYPE vt = varTypeOf(type);
    if (vt == VT_VARIANT)
        return naturalQVariant(value, out);
    if (vt == VT_EMPTY)
        return DISP_E_BADVARTYPE;
    platform::com::Variant converted;
    // A failure returns before `out` is assigned.
    if (HRESULT h = platform::com::Variant::changeType(converted, value, vt); FAILED(h))
        return h;
    // A QChar target accepts only text of exactly one UTF-16 unit: "a" and "é" pass, while "ab",
    // empty text, or a character outside the Basic Multilingual Plane, which takes two units, give
    // DISP_E_TYPEMISMATCH.
    if (type.id() == QMetaType::QChar) {
        const QString text = QString::fromStdString(converted.bstr());
        if (text.size() != 1)
            return DISP_E_TYPEMISMATCH;
        out = QVariant(text.front());
        return S_OK;
    }
    out = fromConverted(converted, type);
    return S_OK;
}

} // namespace platform::hosting
