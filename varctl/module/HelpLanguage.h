#pragma once

#include <string>
#include <string_view>

namespace varctl::module {

// The letter of the help file's language, 'a' (German) to 'e' (Italian):
// the user's language named by the machine's "LanguagePath", else the
// machine-wide language, else 'b' (English). Never fails.
char GetHelpLanguageLetter();

// The help file of the library and its type library, named in English.
inline constexpr std::string_view kHelpFileTemplate = "QZJVPCHB.HLP";

// kHelpFileTemplate with the language letter at index 7, the help file every
// property page names ("QZJVPCHe.HLP" in Italian).
std::string HelpFileName(char languageLetter);
std::string HelpFileName();

} // namespace varctl::module
