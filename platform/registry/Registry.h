#pragma once

#include "platform/com/HResult.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

// Types shared by every user of the registry: hives, value types, access
// rights, and where the hive files live.
namespace platform::registry {

// Registry functions return the platform's error codes (ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND, ... from com/HResult.h), not HRESULTs.
using LONG = std::int32_t;

// A typed query found a value of another type (platform value).
constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;
// A value that was to be added exists already (platform value).
constexpr LONG ERROR_ALREADY_EXISTS = 183;

enum class Hive {
    CurrentUser,
    LocalMachine
};

// Value types with their platform numbers; stored forms carry them.
enum : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

// What setting a value does when a value of that name exists.
enum class Existing {
    Replace,
    Keep
};

// Write includes Read.
enum class Access {
    Read,
    Write
};

// "No size limit" for queries and enumerations.
constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

// Limits of the platform: one key name, nesting depth, one value name.
constexpr std::size_t MaxKeyNameLength = 255;
constexpr std::size_t MaxKeyDepth = 512;
constexpr std::size_t MaxValueNameLength = 16383;

// The file that holds a hive: $PLATFORM_REGISTRY_DIR/<Hive>.db when set,
// otherwise CurrentUser under $XDG_CONFIG_HOME and LocalMachine under
// $XDG_DATA_HOME (each in qzplatform/registry/). Resolved at every open, so a
// changed environment takes effect for keys opened afterwards.
std::string hiveFilePath(Hive hive);

// "CurrentUser" / "LocalMachine".
const char* hiveName(Hive hive);

// How long a write waits for another process's write to finish before it
// fails with ERROR_LOCK_VIOLATION. Process-wide; 5 s by default.
void setBusyTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds busyTimeout();

} // namespace platform::registry
