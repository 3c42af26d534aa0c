#pragma once

#include "platform/com/HResult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace softplc::protocol {

// The display names that reach an engine's variable service:
//   @Running:<engine>!variables   an engine by name on this computer
//   @<engine>                     the same, through the engine's own class
//   @Host:<pc>[:port]!<inner>     <inner> resolved by the daemon on <pc>
// The "ProgID:" form without '@' is accepted too; class names and the item
// name "variables" compare case-insensitively.
struct DisplayName {
    enum class Kind {
        Running,
        Engine,
        Host
    };

    Kind kind = Kind::Running;
    std::string engine;     // Running, Engine
    std::string host;       // Host
    std::uint16_t port = 0; // Host; 0 when not given
    std::string inner;      // Host

    // S_OK; MK_E_SYNTAX for a malformed name; MK_E_NOOBJECT for a
    // well-formed name of an object other than the variable service.
    [[nodiscard]] static HRESULT parse(std::string_view text, DisplayName& out);
};

} // namespace softplc::protocol
