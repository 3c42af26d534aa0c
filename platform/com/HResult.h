/*
 * Defines status codes, the integer types that carry them, and helpers that build and take apart a
 * status. A status is a signed 32-bit value whose top bit marks failure, with a facility in bits
 * 16 to 28 and a code in the low 16 bits. MAKE_HRESULT, HRESULT_FACILITY and HRESULT_CODE join and
 * split those fields, HRESULT_FROM_WIN32 lifts a registry or file error into facility 7, and
 * statusText gives the message for a code.
 */
#pragma once

#include <cstdint>
#include <string_view>

// Statuses with the platform's numeric values. Every code the system uses is
// named here, so that a status read in a test or a log can be looked up once.
using HRESULT = std::int32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;

// Turns the unsigned hex form into the signed type. Since C++20 the conversion is modular, so
// 0x80004001 becomes a negative number and FAILED reports it.
constexpr HRESULT hr(std::uint32_t code) { return static_cast<HRESULT>(code); }

// Only the sign bit decides: S_FALSE (1) and OLE_S_USEREG are successes, so test against S_OK when
// the exact outcome matters.
constexpr bool SUCCEEDED(HRESULT h) { return h >= 0; }
constexpr bool FAILED(HRESULT h) { return h < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;

constexpr HRESULT E_NOTIMPL = hr(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
constexpr HRESULT E_POINTER = hr(0x80004003);
constexpr HRESULT E_ABORT = hr(0x80004004);
constexpr HRESULT E_FAIL = hr(0x80004005);
constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = hr(0x80070005);
constexpr HRESULT E_HANDLE = hr(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
constexpr HRESULT E_INVALIDARG = hr(0x80070057);

// Win32 errors wrapped as statuses (registry and file access).
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t e) { return e == 0 ? 0 : hr(0x80070000u | (e & 0xFFFFu)); }

constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = hr(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = hr(0x80040151);
constexpr HRESULT CO_E_CLASSSTRING = hr(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = hr(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = hr(0x800401F9);
// SELFREG_E_CLASS and SELFREG_E_TYPELIB equal CONNECT_E_ADVISELIMIT and CONNECT_E_NOCONNECTION, so
// a comparison cannot tell them apart and one switch cannot list both.
constexpr HRESULT SELFREG_E_CLASS = hr(0x80040201);
constexpr HRESULT SELFREG_E_TYPELIB = hr(0x80040200);

constexpr HRESULT MK_E_SYNTAX = hr(0x800401E4);
constexpr HRESULT MK_E_NOOBJECT = hr(0x800401E5);
constexpr HRESULT MK_E_UNAVAILABLE = hr(0x800401E3);
constexpr HRESULT MK_E_CONNECTMANUALLY = hr(0x800401E0);
constexpr HRESULT MK_E_EXCEEDEDDEADLINE = hr(0x800401E1);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hr(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hr(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hr(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hr(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = hr(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = hr(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = hr(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = hr(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = hr(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = hr(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = hr(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hr(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hr(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hr(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = hr(0x8002801D);

constexpr HRESULT CONNECT_E_NOCONNECTION = hr(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = hr(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = hr(0x80040202);
// HRESULT_FACILITY gives 0xA (10) for this status, outside the facilities named below.
constexpr HRESULT CTL_E_SETNOTSUPPORTED = hr(0x800A017F);

constexpr HRESULT RPC_E_DISCONNECTED = hr(0x80010108);
constexpr HRESULT RPC_E_TIMEOUT = hr(0x8001011F);
constexpr HRESULT RPC_E_SERVERFAULT = hr(0x80010105);
constexpr HRESULT RPC_E_CALL_REJECTED = hr(0x80010001);
constexpr HRESULT RPC_E_INVALID_DATAPACKET = hr(0x80010009);
constexpr HRESULT RPC_E_CLIENT_CANTMARSHAL_DATA = hr(0x8001000B);
constexpr HRESULT RPC_E_CLIENT_CANTUNMARSHAL_DATA = hr(0x8001000C);
constexpr HRESULT RPC_E_SERVER_CANTMARSHAL_DATA = hr(0x8001000D);
constexpr HRESULT RPC_E_SERVER_CANTUNMARSHAL_DATA = hr(0x8001000E);
constexpr HRESULT RPC_E_VERSION_MISMATCH = hr(0x80010110);
constexpr HRESULT RPC_E_INVALIDMETHOD = hr(0x80010107);
constexpr HRESULT RPC_E_WRONG_THREAD = hr(0x8001010E);

constexpr HRESULT OLE_E_NOCONNECTION = hr(0x80040004);
// The top bit is clear, so this is a success status even though it carries a facility.
constexpr HRESULT OLE_S_USEREG = hr(0x00040000);

// Persisted data (streams, property bags, form files).
constexpr HRESULT STG_E_READFAULT = hr(0x8003001E);
constexpr HRESULT STG_E_DOCFILECORRUPT = hr(0x80030109);

// Registry (Win32 error codes as the registry functions return them).
constexpr std::int32_t ERROR_SUCCESS = 0;
// Wrapped by HRESULT_FROM_WIN32, 2 becomes 0x80070002. ERROR_OUTOFMEMORY (14, 0xE) becomes
// 0x8007000E, which is E_OUTOFMEMORY.
constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::int32_t ERROR_ACCESS_DENIED = 5;
constexpr std::int32_t ERROR_INVALID_HANDLE = 6;
constexpr std::int32_t ERROR_OUTOFMEMORY = 14;
constexpr std::int32_t ERROR_WRITE_FAULT = 29;
constexpr std::int32_t ERROR_READ_FAULT = 30;
constexpr std::int32_t ERROR_LOCK_VIOLATION = 33;
constexpr std::int32_t ERROR_INVALID_PARAMETER = 87;
// HRESULT_FROM_WIN32 keeps only the low 16 bits: 234 gives 0x800700EA.
constexpr std::int32_t ERROR_MORE_DATA = 234;
constexpr std::int32_t ERROR_NO_MORE_ITEMS = 259;
constexpr std::int32_t ERROR_BADDB = 1009;
constexpr std::int32_t ERROR_BADKEY = 1010;
constexpr std::int32_t ERROR_CANTOPEN = 1011;
constexpr std::int32_t ERROR_CANTREAD = 1012;
constexpr std::int32_t ERROR_CANTWRITE = 1013;
constexpr std::int32_t ERROR_KEY_DELETED = 1018;

// Facility helpers.
constexpr std::uint32_t FACILITY_ITF = 4;
constexpr std::uint32_t FACILITY_WIN32 = 7;
constexpr HRESULT MAKE_HRESULT(std::uint32_t sev, std::uint32_t fac, std::uint32_t code)
{
    // Example: MAKE_HRESULT(1, FACILITY_ITF, 0x200) is 0x80040200, which is
    // CONNECT_E_NOCONNECTION. Only the low bit of sev survives the shift, and fac is not masked,
    // so fac must fit in 15 bits.
    return hr((sev << 31) | (fac << 16) | (code & 0xFFFFu));
}
constexpr std::uint32_t HRESULT_FACILITY(HRESULT h)
{
    // Masks 13 bits, dropping the severity bit and the bits above the facility: E_ACCESSDENIED
    // gives 7, which is FACILITY_WIN32.
    return (static_cast<std::uint32_t>(h) >> 16) & 0x1FFFu;
}
// Keeps the low 16 bits: E_ACCESSDENIED gives 5, which matches ERROR_ACCESS_DENIED.
constexpr std::uint32_t HRESULT_CODE(HRESULT h) { return static_cast<std::uint32_t>(h) & 0xFFFFu; }

namespace platform::com {

// The platform's short text for a status ("system text"); empty when unknown.
std::string_view statusText(HRESULT h);

} // namespace platform::com
