#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace softplc::protocol {

// Where a daemon listens and how clients name it.
class Endpoints {
public:
    // 1..64 characters of [A-Za-z0-9_.-], not starting with '.' or '-':
    // such a name is safe as a file name and as a ProgID.
    [[nodiscard]] static bool isValidEngineName(std::string_view name);

    // $XDG_RUNTIME_DIR/softplcd; empty when XDG_RUNTIME_DIR is unset or not
    // absolute (there is no safe shared fallback).
    [[nodiscard]] static std::string localSocketDirectory();
    // <directory>/<lower-case name>.sock; empty for an invalid name or no
    // runtime directory.
    [[nodiscard]] static std::string localSocketPath(std::string_view engineName);

    // "host", "host:port", "[v6]" or "[v6]:port"; the port defaults to
    // `defaultPort`. False for anything else (empty host, stray characters,
    // port 0 or above 65535).
    [[nodiscard]] static bool parseHostPort(std::string_view text, std::uint16_t defaultPort,
                                            std::string& host, std::uint16_t& port);
};

} // namespace softplc::protocol
