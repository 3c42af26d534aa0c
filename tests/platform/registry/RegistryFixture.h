#pragma once

#include "platform/registry/RegistryKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

    // A CurrentUser hive with the key Software\Big, whose 60 values fill
    // several pages, and Software\Other with one value; then two pages among
    // Big's values are overwritten. SQLite opens the file and reads its
    // schema; the damage shows only where those pages are read.
    void writeDamagedHive()
    {
        using namespace platform::registry;
        {
            RegistryKey big;
            ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\Big", Access::Write, big),
                      ERROR_SUCCESS);
            for (int i = 1; i <= 60; ++i)
                ASSERT_EQ(big.setString("V" + std::to_string(i), std::string(200, 'x')), ERROR_SUCCESS);
            RegistryKey other;
            ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\Other", Access::Write, other),
                      ERROR_SUCCESS);
            ASSERT_EQ(other.setString("A", "a"), ERROR_SUCCESS);
        } // the last handle closes the hive and folds its log into the file

        const std::string path = hiveFilePath(Hive::CurrentUser);
        std::string bytes = readFile(path);
        ASSERT_GT(bytes.size(), 18u);
        const std::size_t field = std::size_t(std::uint8_t(bytes[16])) << 8 | std::uint8_t(bytes[17]);
        const std::size_t pageSize = field == 1 ? 65536 : field;
        const std::size_t pages = bytes.size() / pageSize;
        ASSERT_GE(pages, 8u) << "the values should fill several pages";
        // The last pages hold the values; the very last one, where a new
        // value goes, stays whole, so a write would not stumble on the damage.
        for (const std::size_t page : {pages - 3, pages - 2})
            std::fill_n(bytes.begin() + std::ptrdiff_t(page * pageSize), pageSize, '\xA5');
        writeFile(path, bytes);
    }

    std::string m_dir;
};
