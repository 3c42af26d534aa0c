#include "com/Guid.h"

#include <gtest/gtest.h>

namespace {

TEST(Guid, parsesAndPrints)
{
    constexpr com::Guid g = com::makeGuid("{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(g.toString(), "{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(com::Guid::fromString("00020400-0000-0000-c000-000000000046"), g);
    EXPECT_FALSE(com::Guid::fromString("{00020400-0000-0000-C000-00000000004}"));
    EXPECT_FALSE(com::Guid::fromString("{00020400-0000-0000-C000-00000000004G}"));
    EXPECT_FALSE(com::Guid::fromString("(00020400-0000-0000-C000-000000000046)"));
    EXPECT_FALSE(com::Guid::fromString(""));
    EXPECT_TRUE(com::Guid{}.isNull());
}

} // namespace
