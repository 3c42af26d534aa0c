#pragma once

#include "platform/registry/RegistryKey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Each test gets its own empty registry folder through PLATFORM_REGISTRY_DIR.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("VARCTL_TEST_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/registry.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        ::setenv("PLATFORM_REGISTRY_DIR", m_dir.c_str(), 1);
        platform::registry::setBusyTimeout(std::chrono::seconds(5));
    }

    void TearDown() override
    {
        ::unsetenv("PLATFORM_REGISTRY_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void writeFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string m_dir;
};
