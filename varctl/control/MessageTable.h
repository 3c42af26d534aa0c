#pragma once

#include "platform/com/HResult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace varctl::control {

// The texts of every report the data control shows, by message id.
enum MessageId : std::int32_t {
    IDS_STATE_LINE = 800,         // second line of a connection error report
    IDS_UNKNOWN_NAME = 801,       // object or control name when none is found
    IDS_CONNECT_SERVER = 810,     // engine not reachable, or no link kind attached
    IDS_WRITE_PROPERTY = 811,     // write-back of a bound property failed
    IDS_READ_VARIABLE = 812,      // a bound variable arrived with a bad state
    IDS_WRITE_FAILED = 813,       // second line of a bad-value report, other states
    IDS_READ_FAILED = 814,        // second line of an 812 report, other states
    IDS_NO_RIGHTS = 815,          // state 0xC0040006
    IDS_AREA_UNAVAILABLE = 816,   // state 0xC0040007
    IDS_OUT_OF_RANGE = 817,       // state 0xC004000B
    IDS_CONNECT_TABLE = 820,      // subscribing a connection table failed
    IDS_CONNECT_PROPERTY = 821,   // the engine refused one variable of a subscription
    IDS_PROPERTY_NOT_FOUND = 822, // a table names a property the control lacks
    IDS_CONNECTION_LOST = 824,    // state 8
    IDS_CONNECTION_ERROR = 825,   // the engine lost the controller
};

// The text of a message id; empty for an id the table does not hold.
std::string_view MessageText(std::int32_t id) noexcept;

// The text of `id` with %1, %2 and %3 replaced by the inserts; a "%" not
// followed by 1 to 3 stays as it is.
std::string FormatMessage(std::int32_t id, std::string_view insert1 = {}, std::string_view insert2 = {},
                          std::string_view insert3 = {});

// The second line of a connection error report: "State 80070057: <system text>."
std::string StateLine(HRESULT state);

// The second line of a bad-value report for message `id`: the state's own
// text, or the read or write failure line.
std::string_view StateErrorLine(std::int32_t id, HRESULT state) noexcept;

} // namespace varctl::control
