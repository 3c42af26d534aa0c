/*
 * Keeps the control's message texts in a fixed table keyed by string identifier and fills in up to
 * three inserts. Lookup is a linear scan. An unknown identifier yields an empty text, so
 * formatting it gives an empty string. StateLine and StateErrorLine turn a status into the line
 * shown to the user.
 */
#include "varctl/control/MessageTable.h"

#include "varctl/engine/ItemCodes.h"

#include <array>
#include <cstdio>
#include <utility>

namespace varctl::control {

namespace {

constexpr std::array<std::pair<std::int32_t, std::string_view>, 15> Messages{{
    {IDS_STATE_LINE, "State %1: %2."},
    {IDS_UNKNOWN_NAME, "(unknown)"},
    {IDS_CONNECT_SERVER, "Unable to connect to server \"%2\"."},
    {IDS_WRITE_PROPERTY,
     "Unable to write the value of the property \"%2\" of control \"%1\" to variable \"%3\"."},
    {IDS_READ_VARIABLE, "Unable to read the variable \"%3\" for the property \"%2\" of control \"%1\" ."},
    {IDS_WRITE_FAILED, "Write was not successful."},
    {IDS_READ_FAILED, "Read was not successful."},
    {IDS_NO_RIGHTS, "No rights for operation."},
    {IDS_AREA_UNAVAILABLE, "Area was not available."},
    {IDS_OUT_OF_RANGE, "Out of area's range."},
    {IDS_CONNECT_TABLE, "Unable to connect the connection table of control \"%1\"."},
    {IDS_CONNECT_PROPERTY, "Unable to connect property \"%2\" of control \"%1\" to variable \"%3\"."},
    {IDS_PROPERTY_NOT_FOUND, "Unable to find the property \"%2\" on control \"%1\"."},
    {IDS_CONNECTION_LOST, "Connection to PLC lost"},
    {IDS_CONNECTION_ERROR, "Connection Error:"},
}};

} // namespace

std::string_view MessageText(std::int32_t id) noexcept
{
    for (const auto& [messageId, text] : Messages)
        if (messageId == id)
            return text;
    return {};
}

std::string FormatMessage(std::int32_t id, std::string_view insert1, std::string_view insert2,
                          std::string_view insert3)
{
    const std::string_view text = MessageText(id);
    const std::array<std::string_view, 3> inserts{insert1, insert2, insert3};
    std::string out;
    out.reserve(text.size() + insert1.size() + insert2.size() + insert3.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only %1, %2 and %3 are placeholders; any other '%', including one at the very end, is
        // copied as is. Example: "State %1: %2." with inserts "A" and "B" gives "State A: B.".
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '3') {
            out += inserts[static_cast<std::size_t>(text[i + 1] - '1')];
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string StateLine(HRESULT state)
{
    char hex[9];
    // Eight hex digits plus the terminator fill the nine-byte buffer exactly. The status's 32 bits
    // print as an unsigned number.
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(static_cast<std::uint32_t>(state)));
    return FormatMessage(IDS_STATE_LINE, hex, platform::com::statusText(state));
}

std::string_view StateErrorLine(std::int32_t id, HRESULT state) noexcept
{
    switch (state) {
    case QUALITY_NOT_CONNECTED:
        return MessageText(IDS_CONNECTION_LOST);
    case OPC_E_BADRIGHTS:
        return MessageText(IDS_NO_RIGHTS);
    case OPC_E_UNKNOWNITEMID:
        return MessageText(IDS_AREA_UNAVAILABLE);
    case OPC_E_RANGE:
        return MessageText(IDS_OUT_OF_RANGE);
    default:
        // Any other status falls back on the generic read or write failure text, chosen by whether
        // the report is about reading a variable.
        return MessageText(id == IDS_READ_VARIABLE ? IDS_READ_FAILED : IDS_WRITE_FAILED);
    }
}

} // namespace varctl::control
