/*
 * Maps a status code to the platform's short message text through a fixed table searched from the
 * top. statusText is the only entry point. A code absent from the table yields an empty
 * string_view, so a caller can test empty() and fall back to printing the number.
 */
#include "platform/com/HResult.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::com {

namespace {

// One table row holds a status and its message; string_view rows keep the whole table constexpr,
// with no allocation.
struct StatusEntry {
    // Compared exactly against the argument. HRESULT is a signed 32-bit value, so failure rows
    // hold negative numbers.
    HRESULT code;
    // Views string literals, which have static storage, so the text that statusText returns stays
    // valid for the life of the program.
    std::string_view text;
};

// The texts follow the platform's wording so that messages built from them
// read the same as on the original system.
constexpr std::array statusTable{
    StatusEntry{S_OK, "The operation completed successfully."},
    StatusEntry{S_FALSE, "Incorrect function."},
    StatusEntry{E_NOTIMPL, "Not implemented"},
    StatusEntry{E_NOINTERFACE, "No such interface supported"},
    StatusEntry{E_POINTER, "Invalid pointer"},
    StatusEntry{E_ABORT, "Operation aborted"},
    StatusEntry{E_FAIL, "Unspecified error"},
    StatusEntry{E_UNEXPECTED, "Catastrophic failure"},
    StatusEntry{E_ACCESSDENIED, "Access is denied."},
    StatusEntry{E_HANDLE, "The handle is invalid."},
    StatusEntry{E_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    StatusEntry{E_INVALIDARG, "The parameter is incorrect."},
    StatusEntry{CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    StatusEntry{CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    StatusEntry{REGDB_E_CLASSNOTREG, "Class not registered"},
    StatusEntry{REGDB_E_READREGDB, "Could not read key from registry"},
    StatusEntry{REGDB_E_WRITEREGDB, "Could not write key to registry"},
    StatusEntry{CO_E_CLASSSTRING, "Invalid class string"},
    StatusEntry{CO_E_DLLNOTFOUND, "DLL for class not found"},
    StatusEntry{CO_E_ERRORINDLL, "Error in the DLL"},
    StatusEntry{MK_E_SYNTAX, "Invalid syntax"},
    StatusEntry{MK_E_NOOBJECT, "Moniker does not refer to storage"},
    StatusEntry{MK_E_UNAVAILABLE, "Operation unavailable"},
    StatusEntry{MK_E_CONNECTMANUALLY, "Moniker needs to be connected manually"},
    StatusEntry{MK_E_EXCEEDEDDEADLINE, "Operation exceeded deadline"},
    StatusEntry{DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    StatusEntry{DISP_E_MEMBERNOTFOUND, "Member not found."},
    StatusEntry{DISP_E_PARAMNOTFOUND, "Parameter not found."},
    StatusEntry{DISP_E_TYPEMISMATCH, "Type mismatch."},
    StatusEntry{DISP_E_UNKNOWNNAME, "Unknown name."},
    StatusEntry{DISP_E_NONAMEDARGS, "No named arguments."},
    StatusEntry{DISP_E_BADVARTYPE, "Bad variable type."},
    StatusEntry{DISP_E_EXCEPTION, "Exception occurred."},
    StatusEntry{DISP_E_OVERFLOW, "Out of present range."},
    StatusEntry{DISP_E_BADINDEX, "Invalid index."},
    StatusEntry{DISP_E_UNKNOWNLCID, "Unknown language."},
    StatusEntry{DISP_E_ARRAYISLOCKED, "Memory is locked."},
    StatusEntry{DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    StatusEntry{DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    StatusEntry{TYPE_E_ELEMENTNOTFOUND, "Element not found."},
    StatusEntry{TYPE_E_LIBNOTREGISTERED, "Library not registered."},
    StatusEntry{CONNECT_E_NOCONNECTION, "Invalid connection."},
    StatusEntry{CONNECT_E_ADVISELIMIT, "Connection limit reached."},
    StatusEntry{CONNECT_E_CANNOTCONNECT, "The interfaces cannot be connected."},
    StatusEntry{RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
    StatusEntry{RPC_E_TIMEOUT, "This operation returned because the timeout period expired."},
    StatusEntry{RPC_E_SERVERFAULT, "The server threw an exception."},
    StatusEntry{RPC_E_CALL_REJECTED, "Call was rejected by callee."},
    StatusEntry{RPC_E_INVALID_DATAPACKET, "The data packet with the marshalled parameter data is incorrect."},
    StatusEntry{RPC_E_CLIENT_CANTMARSHAL_DATA, "The caller (client) cannot marshal the parameter data."},
    StatusEntry{RPC_E_CLIENT_CANTUNMARSHAL_DATA, "The caller (client) cannot unmarshal the return data."},
    StatusEntry{RPC_E_SERVER_CANTMARSHAL_DATA,
                "The callee (server [not server application]) is not able to marshal the return data."},
    StatusEntry{RPC_E_VERSION_MISMATCH,
                "The version of the protocol on the client and server machines does not match."},
    StatusEntry{RPC_E_SERVER_CANTUNMARSHAL_DATA,
                "The callee (server [not server application]) cannot unmarshal the parameter data."},
    StatusEntry{RPC_E_INVALIDMETHOD, "The method called does not exist on the server."},
    StatusEntry{RPC_E_WRONG_THREAD,
                "The application called an interface that was marshalled for a different thread."},
    StatusEntry{OLE_E_NOCONNECTION, "There is no connection for this connection ID"},
    StatusEntry{STG_E_READFAULT, "A disk error occurred during a read operation."},
    StatusEntry{STG_E_DOCFILECORRUPT, "The compound file is corrupt."},
};

} // namespace

// A short linear search; the first row whose code equals h supplies the text.
std::string_view statusText(HRESULT h)
{
    // The match is on the full 32-bit value, never on the facility or code alone.
    // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) finds the E_ACCESSDENIED row only because both are
    // 0x80070005. SELFREG_E_TYPELIB and SELFREG_E_CLASS have no rows of their own, but their
    // values equal CONNECT_E_NOCONNECTION and CONNECT_E_ADVISELIMIT, so they get those texts.
    auto it = std::find_if(statusTable.begin(), statusTable.end(),
                           [h](const StatusEntry& e) { return e.code == h; });
    // Unknown codes give an empty view rather than a generic text. These include success codes
    // other than S_OK and S_FALSE, such as OLE_S_USEREG, so callers must handle the empty case.
    return it == statusTable.end() ? std::string_view{} : it->text;
}

} // namespace platform::com
