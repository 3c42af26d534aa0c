#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text forms of registry values for the reg tool: the query display, the
// /t and /d arguments, and the export file.
namespace ValueText {

// "REG_SZ", ...; "REG_0x9" for a type without a name.
std::string typeName(std::uint32_t type);
// The types the tool accepts with /t (case-insensitive).
std::optional<std::uint32_t> parseTypeName(std::string_view name);

// As reg query shows it: text, 0x2a, 0A0B, multi-strings joined by "\0".
std::string display(std::uint32_t type, std::span<const std::uint8_t> data);

// Converts /d text to the stored bytes; an error message when it does not fit the type.
std::optional<std::vector<std::uint8_t>> parse(std::uint32_t type, std::string_view text, std::string& error);

// One value line of the export file: `"name" = REG_SZ "text"`, `@ = ...` for
// the default value.
std::string exportLine(std::string_view name, std::uint32_t type, std::span<const std::uint8_t> data);

} // namespace ValueText
