/*
 * Resolves where each hive file lives from the environment and holds the process-wide busy
 * timeout.
 */
#include "platform/registry/Registry.h"

#include <atomic>
#include <cstdlib>

namespace platform::registry {

namespace {

// Atomic, so setBusyTimeout and busyTimeout may run on different threads without a lock.
std::atomic<std::int64_t> g_busyTimeoutMs{5000};

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (value && *value)
        return value;
    return fallback;
}

std::string homeDir() { return envOr("HOME", "/tmp"); }

} // namespace

const char* hiveName(Hive hive) { return hive == Hive::CurrentUser ? "CurrentUser" : "LocalMachine"; }

std::string hiveFilePath(Hive hive)
{
    const std::string file = std::string(hiveName(hive)) + ".db";
    if (const char* dir = std::getenv("PLATFORM_REGISTRY_DIR"); dir && *dir)
        return std::string(dir) + "/" + file;
    // With HOME=/home/u and neither XDG variable set, CurrentUser resolves to
    // /home/u/.config/qzplatform/registry/CurrentUser.db.
    const std::string base = hive == Hive::CurrentUser ? envOr("XDG_CONFIG_HOME", homeDir() + "/.config")
                                                       : envOr("XDG_DATA_HOME", homeDir() + "/.local/share");
    return base + "/qzplatform/registry/" + file;
}

void setBusyTimeout(std::chrono::milliseconds timeout)
{
    // Negative timeouts are clamped to zero.
    g_busyTimeoutMs.store(timeout.count() < 0 ? 0 : timeout.count());
}

std::chrono::milliseconds busyTimeout() { return std::chrono::milliseconds(g_busyTimeoutMs.load()); }

} // namespace platform::registry
