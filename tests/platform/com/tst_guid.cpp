/*
 * Checks Guid text handling. makeGuid builds a constexpr value, toString prints it braced in
 * uppercase, and fromString accepts text without braces and in lowercase. fromString rejects a
 * short group, a non-hex digit, wrong brackets and empty text, and a default Guid is null.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

namespace {

TEST(Guid, parsesAndPrints)
{
    constexpr platform::com::Guid g = platform::com::makeGuid("{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(g.toString(), "{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(platform::com::Guid::fromString("00020400-0000-0000-c000-000000000046"), g);
    EXPECT_FALSE(platform::com::Guid::fromString("{00020400-0000-0000-C000-00000000004}"));
    EXPECT_FALSE(platform::com::Guid::fromString("{00020400-0000-0000-C000-00000000004G}"));
    EXPECT_FALSE(platform::com::Guid::fromString("(00020400-0000-0000-C000-000000000046)"));
    EXPECT_FALSE(platform::com::Guid::fromString(""));
    EXPECT_TRUE(platform::com::Guid{}.isNull());
}

} // namespace
