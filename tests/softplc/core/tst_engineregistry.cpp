/*
 * Tests EngineRegistry, a process-wide instance mapping names to shared Engine pointers. Lookup
 * ignores case, duplicate, empty or null entries are refused, and removal drops the registry's
 * reference.
 */
#include "softplc/core/Engine.h"
#include "softplc/core/EngineRegistry.h"

#include <gtest/gtest.h>

namespace softplc::core {
namespace {

class Registry : public testing::Test {
protected:
    // The singleton outlives each test, so every name is removed to keep tests independent.
    void TearDown() override
    {
        for (const auto& name : EngineRegistry::instance().names())
            EngineRegistry::instance().remove(name);
    }
    EngineRegistry& registry = EngineRegistry::instance();
};

TEST_F(Registry, FindsByNameIgnoringCase)
{
    const auto engine = std::make_shared<Engine>();
    ASSERT_TRUE(registry.add(kDefaultEngineName, engine));
    EXPECT_EQ(registry.find("Orvik"), engine);
    EXPECT_EQ(registry.find("ORVIK"), engine);
    EXPECT_EQ(registry.find("orvik"), engine);
    EXPECT_EQ(registry.find("Orvik2"), nullptr);
    // names() returns the default name spelled as registered, not as it was looked up.
    EXPECT_EQ(registry.names(), std::vector<std::string>{"Orvik"});
}

TEST_F(Registry, RefusesDuplicatesEmptyNamesAndNull)
{
    const auto first = std::make_shared<Engine>();
    ASSERT_TRUE(registry.add("Line1", first));
    // A name differing only in case counts as a duplicate, and the first engine stays registered.
    EXPECT_FALSE(registry.add("LINE1", std::make_shared<Engine>()));
    EXPECT_EQ(registry.find("line1"), first);
    EXPECT_FALSE(registry.add("", std::make_shared<Engine>()));
    EXPECT_FALSE(registry.add("Other", nullptr));
    EXPECT_EQ(registry.find("Other"), nullptr);
}

TEST_F(Registry, RemoveForgetsTheEngine)
{
    auto engine = std::make_shared<Engine>();
    std::weak_ptr<Engine> watch = engine;
    ASSERT_TRUE(registry.add("Temp", std::move(engine)));
    EXPECT_TRUE(registry.remove("TEMP"));
    EXPECT_EQ(registry.find("Temp"), nullptr);
    EXPECT_TRUE(watch.expired()); // the registry held the last reference
    EXPECT_FALSE(registry.remove("Temp"));
    // The name is free again.
    EXPECT_TRUE(registry.add("temp", std::make_shared<Engine>()));
}

} // namespace
} // namespace softplc::core
