/*
 * Maps a program name to a new instance of a built-in program, comparing the name
 * case-insensitively.
 */
#include "softplc/core/Program.h"

#include "softplc/core/TankProgram.h"

#include <cctype>

namespace softplc::core {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // A length mismatch fails at once; otherwise the bytes are compared after std::tolower, so
    // "TANK" matches "tank".
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Program> createProgram(std::string_view name)
{
    if (equalsIgnoringCase(name, "tank"))
        return std::make_unique<TankProgram>();
    return nullptr;
}

} // namespace softplc::core
