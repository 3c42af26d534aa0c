#include "varctl/control/RegistryDefaults.h"

#include "platform/registry/RegistryKey.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varctl::control {

namespace {

using platform::registry::Access;
using platform::registry::Hive;
using platform::registry::RegistryKey;

enum class Lookup {
    Found,
    Missing, // try the next scope
    Stop,    // a value of another type: no further scope
};

Lookup Query(Hive hive, std::string_view name, std::string& value)
{
    RegistryKey key;
    if (RegistryKey::open(hive, DefaultsKey, Access::Read, key) != ERROR_SUCCESS)
        return Lookup::Missing;
    std::uint32_t type = platform::registry::REG_NONE;
    std::vector<std::uint8_t> data;
    // The terminator counts: a longer value does not fit and is a failed query.
    const auto result = key.queryValue(name, &type, &data, MaxDefaultLength + 1);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
        return Lookup::Missing;
    if (type != platform::registry::REG_SZ)
        return Lookup::Stop;
    if (result != ERROR_SUCCESS)
        return Lookup::Missing;
    const auto end = std::find(data.begin(), data.end(), std::uint8_t(0));
    value.assign(data.begin(), end);
    return Lookup::Found;
}

} // namespace

bool ReadRegistryDefault(std::string_view name, std::string& value)
{
    try {
        switch (Query(Hive::CurrentUser, name, value)) {
        case Lookup::Found:
            return true;
        case Lookup::Stop:
            return false;
        case Lookup::Missing:
            break;
        }
        return Query(Hive::LocalMachine, name, value) == Lookup::Found;
    } catch (...) {
        return false;
    }
}

void WriteRegistryDefault(std::string_view name, const std::string& value)
{
    try {
        RegistryKey key;
        if (RegistryKey::create(Hive::CurrentUser, DefaultsKey, Access::Write, key) == ERROR_SUCCESS)
            (void)key.setString(name, value);
    } catch (...) {
        // A default that cannot be stored is only a lost convenience.
    }
}

} // namespace varctl::control
