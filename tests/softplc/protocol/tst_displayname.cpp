/*
 * Tests the display-name parser against a table of accepted and refused strings, and tests the
 * engine-name and socket-path rules of Endpoints. Each table row gives the expected status, and
 * only when that status is S_OK does it also give the fields that must come out. The socket-path
 * test changes XDG_RUNTIME_DIR itself and puts the old value back at the end.
 */
#include "softplc/protocol/DisplayName.h"
#include "softplc/protocol/Endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace softplc::protocol;

namespace {

struct NameCase {
    const char* text;
    HRESULT status;
    DisplayName::Kind kind;
    const char* engine;
    const char* host;
    std::uint16_t port;
    const char* inner;
};

class DisplayNames : public testing::TestWithParam<NameCase> {};

TEST_P(DisplayNames, parse)
{
    const NameCase& c = GetParam();
    DisplayName d;
    // ASSERT stops here when the status differs, so the field checks only run for rows that should
    // parse.
    ASSERT_EQ(DisplayName::parse(c.text, d), c.status) << c.text;
    if (c.status != S_OK)
        return;
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.engine, c.engine);
    EXPECT_EQ(d.host, c.host);
    EXPECT_EQ(d.port, c.port);
    EXPECT_EQ(d.inner, c.inner);
}

using K = DisplayName::Kind;
// The rows show the rules. The leading '@' and the case of the keyword are optional. A Host name
// keeps everything after the first '!' as inner, so it can wrap a Running name. An IPv6 host goes
// in brackets with the port after them. Port 0, port 70000 (above 65535) and a '/' in the host are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayNames,
    testing::Values(NameCase{"@Running:Orvik!variables", S_OK, K::Running, "Orvik", "", 0, ""},
                    NameCase{"running:orvik!VARIABLES", S_OK, K::Running, "orvik", "", 0, ""},
                    NameCase{"@Running:Orvik!tags", MK_E_NOOBJECT, K::Running, "", "", 0, ""},
                    NameCase{"@Running:Orvik", MK_E_SYNTAX, K::Running, "", "", 0, ""},
                    NameCase{"@Running:../x!variables", MK_E_SYNTAX, K::Running, "", "", 0, ""},
                    NameCase{"@Running:@Orvik!variables", MK_E_SYNTAX, K::Running, "", "", 0, ""},
                    NameCase{"@Orvik", S_OK, K::Engine, "Orvik", "", 0, ""},
                    NameCase{"@Orvik!variables", MK_E_SYNTAX, K::Engine, "", "", 0, ""},
                    NameCase{"@Running", MK_E_SYNTAX, K::Engine, "", "", 0, ""},
                    NameCase{"Orvik", MK_E_SYNTAX, K::Engine, "", "", 0, ""},
                    NameCase{"@", MK_E_SYNTAX, K::Engine, "", "", 0, ""},
                    NameCase{"@Host:PC1!@Orvik", S_OK, K::Host, "", "PC1", 0, "@Orvik"},
                    NameCase{"@Host:127.0.0.1:4851!@Running:Orvik!variables", S_OK, K::Host, "", "127.0.0.1",
                             4851, "@Running:Orvik!variables"},
                    NameCase{"Host:[::1]:9!Orvik", S_OK, K::Host, "", "::1", 9, "Orvik"},
                    NameCase{"@Host:pc1!", MK_E_SYNTAX, K::Host, "", "", 0, ""},
                    NameCase{"@Host:!@Orvik", MK_E_SYNTAX, K::Host, "", "", 0, ""},
                    NameCase{"@Host:pc1:0!@Orvik", MK_E_SYNTAX, K::Host, "", "", 0, ""},
                    NameCase{"@Host:pc1:70000!@Orvik", MK_E_SYNTAX, K::Host, "", "", 0, ""},
                    NameCase{"@Host:pc/1!@Orvik", MK_E_SYNTAX, K::Host, "", "", 0, ""}));

TEST(Endpoints, engineNamesAreSafeFileNames)
{
    // Engine names are used to build socket file names. A leading dot or dash, a slash, a space, a
    // non-ASCII letter or an empty name is refused, and so is a name of 65 characters.
    for (const char* good : {"Orvik", "tank_2", "a.b-c", "x"})
        EXPECT_TRUE(Endpoints::isValidEngineName(good)) << good;
    for (const char* bad : {"", ".hidden", "-x", "a/b", "a b", "..", "ä"})
        EXPECT_FALSE(Endpoints::isValidEngineName(bad)) << bad;
    EXPECT_FALSE(Endpoints::isValidEngineName(std::string(65, 'a')));
}

TEST(Endpoints, socketPathIsInTheRuntimeDirectory)
{
    // The old value is kept as a copy, because later setenv calls may overwrite the storage that
    // getenv returned.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/7/", 1);
    // The trailing slash does not lead to a doubled slash, and the engine name is lowercased in
    // the file name.
    EXPECT_EQ(Endpoints::localSocketPath("Orvik"), "/run/user/7/softplcd/orvik.sock");
    // A name that fails the validity check gives an empty path instead of a path outside the
    // directory.
    EXPECT_EQ(Endpoints::localSocketPath("../etc"), "");
    // A relative runtime directory is refused as well, and with the variable unset there is no
    // directory at all.
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(Endpoints::localSocketPath("Orvik"), "");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Endpoints::localSocketDirectory(), "");
    if (saved)
        setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

} // namespace
