#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A fresh folder of the running test below the test temporary folder, removed
// afterwards. Tests run as parallel processes, so each has its own.
class EngineTestFolder
{
public:
    EngineTestFolder()
        : m_path(std::filesystem::path(::testing::TempDir()) /
                 ("engine-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                     "." + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                     std::to_string(getpid())))
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~EngineTestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string() + "/"; }

    void write(const std::string& relative, const std::string& content) const
    {
        auto file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    std::string read(const std::string& relative) const
    {
        std::ifstream in(m_path / relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Every file name below the folder, to see that nothing was left behind.
    std::size_t fileCount() const
    {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

private:
    std::filesystem::path m_path;
};
