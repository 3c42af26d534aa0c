/*
 * Picks the help file's language letter from the registry: first a per-user "Current" value under
 * a path that a machine-wide value names, otherwise a machine-wide "Current", otherwise 'b'.
 * HelpFileName writes that letter into the template name at a fixed index.
 */
#include "varctl/module/HelpLanguage.h"

#include "platform/registry/RegistryKey.h"

#include <array>
#include <optional>
#include <string_view>

namespace varctl::module {

namespace {

using platform::registry::Access;
using platform::registry::Hive;
using platform::registry::RegistryKey;

constexpr char kDefaultLetter = 'b';
// A value must fit a 255-byte buffer with its terminator.
constexpr std::size_t kValueBuffer = 255;
// Index 7 of "QZJVPCHB.HLP" is the 'B' just before ".HLP".
constexpr std::size_t kLetterIndex = 7;

struct LanguageWord {
    std::string_view word;
    char letter;
};
// A word not in this table maps to kDefaultLetter.
constexpr std::array<LanguageWord, 5> kLanguages{{
    {"GERMAN", 'a'},
    {"ENGLISH", 'b'},
    {"FRENCH", 'c'},
    {"SPANISH", 'd'},
    {"ITALIAN", 'e'},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII a–z is folded, so "english" matches "ENGLISH".
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

// A string value of a key, or nothing when the key or value is missing,
// unreadable or too long.
std::optional<std::string> readString(Hive hive, std::string_view path, std::string_view name)
{
    RegistryKey key;
    if (RegistryKey::open(hive, path, Access::Read, key) != ERROR_SUCCESS)
        return std::nullopt;
    std::string text;
    if (key.queryString(name, text, kValueBuffer) != ERROR_SUCCESS)
        return std::nullopt;
    return text;
}

char letterOf(std::string_view language)
{
    for (const LanguageWord& l : kLanguages) {
        if (equalsIgnoringCase(language, l.word))
            return l.letter;
    }
    return kDefaultLetter;
}

} // namespace

char GetHelpLanguageLetter()
{
    if (auto path =
            readString(Hive::LocalMachine, "SOFTWARE\\VEXMOR\\Dunmar\\Base\\General", "LanguagePath")) {
        // The machine value is appended to the user-hive prefix; a value found here but not in the
        // table still returns 'b' and skips the machine-wide fallback.
        if (auto current = readString(Hive::CurrentUser, "SOFTWARE\\VEXMOR\\" + *path, "Current"))
            return letterOf(*current);
    }
    // Reached when the path value or the user's "Current" value is missing or unreadable.
    if (auto current =
            readString(Hive::LocalMachine, "SOFTWARE\\VEXMOR\\Kesto\\Base\\General\\Languages", "Current"))
        return letterOf(*current);
    return kDefaultLetter;
}

std::string HelpFileName(char languageLetter)
{
    std::string name(kHelpFileTemplate);
    // Example: letter 'e' gives "QZJVPCHe.HLP".
    name[kLetterIndex] = languageLetter;
    return name;
}

std::string HelpFileName() { return HelpFileName(GetHelpLanguageLetter()); }

} // namespace varctl::module
