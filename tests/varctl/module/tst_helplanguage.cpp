// The help language letter from its two registry sources, and the help file
// name built from it.
#include "tests/varctl/module/PrivateRegistry.h"

#include "varctl/module/HelpLanguage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <utility>

namespace varctl::module::test {
namespace {

using platform::registry::Hive;

// The machine key whose LanguagePath value names the user key, given relative to the same SOFTWARE
// subfolder these keys share.
const std::string kGeneralKey = "SOFTWARE\\VEXMOR\\Dunmar\\Base\\General";
const std::string kLanguagesKey = "SOFTWARE\\VEXMOR\\Kesto\\Base\\General\\Languages";
const std::string kUserPath = "Kesto\\Base\\Language";
// The user's Current is written here. It is the key the reader opens only when LanguagePath holds
// kUserPath, which is why the rows that let the user source decide set LanguagePath to it.
const std::string kUserKey = "SOFTWARE\\VEXMOR\\" + kUserPath;

// A registry value as a row gives it: missing, a text, or a number.
struct Value {
    enum Kind {
        Missing,
        Text,
        Number
    } kind = Missing;
    std::string text;
};
Value text(std::string t) { return {Value::Text, std::move(t)}; }
const Value missing{};
const Value number{Value::Number, ""};

// Missing writes nothing and reports success, so a row can leave a value out. Number stores the
// DWORD 4 where text is expected, to exercise the type check.
bool write(Hive hive, const std::string& key, const std::string& name, const Value& v)
{
    switch (v.kind) {
    case Value::Missing:
        return true;
    case Value::Text:
        return SetString(hive, key, name, v.text);
    case Value::Number:
        return SetDword(hive, key, name, 4);
    }
    // Reached only for a kind outside the enum; the false return then fails the row's ASSERT.
    return false;
}

// One row of the table: the three values, each written to its own hive and key, and the letter
// GetHelpLanguageLetter must return.
struct LanguageCase {
    const char* name;
    Value languagePath;   // machine: Dunmar\Base\General "LanguagePath"
    Value userCurrent;    // user: the key LanguagePath names, "Current"
    Value machineCurrent; // machine: Kesto\Base\General\Languages "Current"
    char letter;
};

// Words match without regard to case: GERMAN gives a, English b, French c, Spanish d, Italian e,
// and b is the result when nothing usable is found. The user's Current decides whenever
// LanguagePath names a key holding text of at most 254 characters, even for an unknown word. The
// machine's Current is read only when LanguagePath or the user value is missing, is not text or is
// too long. A machine word with a leading space is not recognised.
const LanguageCase kCases[] = {
    {"nothing registered", missing, missing, missing, 'b'},
    {"user italian in lower case", text(kUserPath), text("italian"), missing, 'e'},
    {"user GERMAN", text(kUserPath), text("GERMAN"), text("ITALIAN"), 'a'},
    {"user French", text(kUserPath), text("French"), missing, 'c'},
    {"user SpAnIsH", text(kUserPath), text("SpAnIsH"), missing, 'd'},
    {"user English", text(kUserPath), text("English"), text("ITALIAN"), 'b'},
    {"user word unknown: the user source still decides", text(kUserPath), text("Italiano"), text("GERMAN"),
     'b'},
    {"user key missing: the machine decides", text(kUserPath), missing, text("ITALIAN"), 'e'},
    {"user key and machine key missing", text(kUserPath), missing, missing, 'b'},
    {"no LanguagePath: the machine decides", missing, text("ITALIAN"), text("spanish"), 'd'},
    {"user value not text", text(kUserPath), number, text("FRENCH"), 'c'},
    {"user value too long for 255 bytes", text(kUserPath), text(std::string(255, 'x')), text("FRENCH"), 'c'},
    {"user value of 254 characters fits", text(kUserPath), text(std::string(254, 'x')), text("FRENCH"), 'b'},
    {"LanguagePath not text", number, text("ITALIAN"), text("GERMAN"), 'a'},
    {"LanguagePath names no valid key", text("a\\\\b"), text("ITALIAN"), text("GERMAN"), 'a'},
    {"machine value not text", missing, missing, number, 'b'},
    {"machine word with spaces", missing, missing, text(" ITALIAN"), 'b'},
};

class HelpLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(HelpLanguage, letterFromTheRegistry)
{
    // Each run writes into its own PrivateRegistry, so no row sees another row's values.
    const LanguageCase& c = GetParam();
    PrivateRegistry registry;
    ASSERT_TRUE(registry.isReady());
    ASSERT_TRUE(write(Hive::LocalMachine, kGeneralKey, "LanguagePath", c.languagePath));
    ASSERT_TRUE(write(Hive::CurrentUser, kUserKey, "Current", c.userCurrent));
    ASSERT_TRUE(write(Hive::LocalMachine, kLanguagesKey, "Current", c.machineCurrent));

    EXPECT_EQ(GetHelpLanguageLetter(), c.letter);
    // HelpFileName without an argument must use the same registry letter; for example 'e' gives
    // QZJVPCHe.HLP.
    EXPECT_EQ(HelpFileName(), std::string("QZJVPCH") + c.letter + ".HLP");
}

INSTANTIATE_TEST_SUITE_P(Table, HelpLanguage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LanguageCase>& info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes '_'. For example "user key missing: the
                             // machine decides" becomes user_key_missing__the_machine_decides. The
                             // cast keeps isalnum defined for bytes above 127.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The reader takes the user source only from the user's hive and LanguagePath only from the
// machine's. A value in the wrong scope therefore leaves the default 'b', not the 'e' that ITALIAN
// would give.
TEST(HelpLanguageSources, theUserSourceIsReadInTheUsersScopeOnly)
{
    PrivateRegistry registry;
    ASSERT_TRUE(SetString(Hive::LocalMachine, kGeneralKey, "LanguagePath", kUserPath));
    // The same key in the machine's scope is not the user's.
    ASSERT_TRUE(SetString(Hive::LocalMachine, kUserKey, "Current", "ITALIAN"));
    EXPECT_EQ(GetHelpLanguageLetter(), 'b');
    // Nor is a LanguagePath in the user's scope the machine's.
    PrivateRegistry other;
    // Both values now sit in the user's hive, where LanguagePath is not looked for.
    ASSERT_TRUE(SetString(Hive::CurrentUser, kGeneralKey, "LanguagePath", kUserPath));
    ASSERT_TRUE(SetString(Hive::CurrentUser, kUserKey, "Current", "ITALIAN"));
    EXPECT_EQ(GetHelpLanguageLetter(), 'b');
}

// Each of the five letters goes right after the seven-character stem QZJVPCH and before .HLP.
TEST(HelpFileName, theLetterReplacesTheEighthCharacter)
{
    for (const auto& [letter, file] :
         {std::pair{'a', "QZJVPCHa.HLP"}, std::pair{'b', "QZJVPCHb.HLP"}, std::pair{'c', "QZJVPCHc.HLP"},
          std::pair{'d', "QZJVPCHd.HLP"}, std::pair{'e', "QZJVPCHe.HLP"}})
        EXPECT_EQ(HelpFileName(letter), file);
}

} // namespace
} // namespace varctl::module::test
