/*
 * Checks engine names and host specifications and derives a local socket path from an engine name.
 * Each function is a pure check or build with no shared state. The socket path depends only on
 * XDG_RUNTIME_DIR and on the lower-cased engine name.
 */
#include "softplc/protocol/Endpoints.h"

#include "platform/com/Text.h"

#include <cstdlib>

namespace softplc::protocol {

namespace {

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool isHostChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool parsePort(std::string_view text, std::uint16_t& port)
{
    // At most five digits keeps v below 100000, so the sum cannot overflow before the range check,
    // which then rejects "0" and "65536".
    if (text.empty() || text.size() > 5)
        return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v == 0 || v > 65535)
        return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

} // namespace

bool Endpoints::isValidEngineName(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-')
        return false;
    for (char c : name) {
        if (!isNameChar(c))
            return false;
    }
    return true;
}

std::string Endpoints::localSocketDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return {};
    std::string dir = runtime;
    // Trailing slashes are dropped: "/tmp/rt//" gives "/tmp/rt/softplcd".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/softplcd";
}

std::string Endpoints::localSocketPath(std::string_view engineName)
{
    if (!isValidEngineName(engineName))
        return {};
    const std::string dir = localSocketDirectory();
    if (dir.empty())
        return {};
    std::string file;
    // Lower-casing maps "Line1" and "LINE1" to the same "line1.sock".
    for (char c : engineName)
        file.push_back(platform::com::asciiLower(c));
    return dir + "/" + file + ".sock";
}

bool Endpoints::parseHostPort(std::string_view text, std::uint16_t defaultPort, std::string& host,
                              std::uint16_t& port)
{
    std::string_view h;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // close < 2 rejects "[]" with nothing inside.
        if (close == std::string_view::npos || close < 2)
            return false;
        h = text.substr(1, close - 1);
        for (char c : h) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.')
                return false;
        }
        rest = text.substr(close + 1);
    } else {
        // The first ':' splits host from port: "plc1:5000" gives "plc1" and 5000. An unbracketed
        // "::1" leaves an empty host and fails.
        const std::size_t colon = text.find(':');
        h = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
        if (h.empty() || h.size() > 253)
            return false;
        for (char c : h) {
            if (!isHostChar(c))
                return false;
        }
    }
    std::uint16_t p = defaultPort;
    if (!rest.empty()) {
        // Whatever follows the host must be ':' and a valid port, so "[::1]x" and "plc1:" fail.
        if (rest.front() != ':' || !parsePort(rest.substr(1), p))
            return false;
    }
    host = std::string(h);
    port = p;
    return true;
}

} // namespace softplc::protocol
