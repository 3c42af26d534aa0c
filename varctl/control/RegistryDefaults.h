#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varctl::control {

// Where the data control keeps its settings in the registry; the property
// filter lives beside the defaults under "\Filter".
inline constexpr std::string_view SettingsKey = "Software\\VEXMOR\\KESTO\\BASE\\QzData";
inline constexpr std::string_view DefaultsKey = "Software\\VEXMOR\\KESTO\\BASE\\QzData\\Defaults";

// Value names of the three defaults.
inline constexpr std::string_view DefaultControlEngine = "ControlEngine";
inline constexpr std::string_view DefaultPCName = "PCName";
inline constexpr std::string_view DefaultTagSource = "TagSource";

// The longest default that is used, in bytes without the terminator.
inline constexpr std::size_t MaxDefaultLength = 254;

// Reads one default: the current user's value, else the machine's. Only a
// REG_SZ of at most MaxDefaultLength bytes is used; a user value of another
// type ends the search. `value` is set only when a default was found.
bool ReadRegistryDefault(std::string_view name, std::string& value);

// Stores a default in the current user's scope; failures are ignored.
void WriteRegistryDefault(std::string_view name, const std::string& value);

} // namespace varctl::control
