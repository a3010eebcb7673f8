/*
 * Checks the application manager mostly through a separate probe program whose path,
 * ORRIN_APP_PROBE, is fixed at build time. RunProbe starts the probe through the shell and
 * collects its "key=value" output lines. The tests compare the echoed arguments, the count of
 * option values, the executable path and the current folder. The last test also asks the singleton
 * in this process for its executable path and start time.
 */
#include "Orrin/Application.h"
#include "Orrin/ProgramOptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace
{
// Starts the probe program through the shell with the given argument text and
// answers its "key=value" lines.
std::map<std::string, std::string> RunProbe(const std::string& arguments)
{
    // Only the probe path is quoted, so it stays one shell word; the argument text is left to the
    // shell, which splits "\"two words\" plain" into "two words" and "plain".
    const std::string command = std::string("'") + ORRIN_APP_PROBE + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, pipe);
    std::map<std::string, std::string> values;
    if (pipe == nullptr)
        return values;
    std::array<char, 4096> line{};
    // fgets stops at 4095 characters, so a longer output line would arrive in pieces and each
    // piece would be parsed on its own.
    while (std::fgets(line.data(), line.size(), pipe) != nullptr)
    {
        std::string text(line.data());
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // Splits at the first '=', so a value may itself contain '='; a repeated key keeps its
        // last value.
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // pclose gives the probe's wait status; zero means it exited normally with status 0.
    EXPECT_EQ(0, pclose(pipe));
    return values;
}

TEST(ApplicationManagerTest, ArgumentsAreJoinedWithSingleBlanks)
{
    struct Case
    {
        std::string commandLine;
        std::string arguments;
    };
    // The probe prints its arguments joined by single blanks inside brackets, so an empty command
    // line gives "[]".
    const Case cases[] = {
        {"", "[]"},
        {"\"two words\" plain", "[two words plain]"},
        {"3F2504E04F8911D39A0C0305E82C330", "[3F2504E04F8911D39A0C0305E82C330]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.arguments, RunProbe(c.commandLine)["arguments"]) << c.commandLine;
}

TEST(ApplicationManagerTest, UnregisteredOptionsAreSkipped)
{
    // the last two are forms the option parser refuses as malformed
    for (const std::string commandLine : {"/silent --fullscreen -x value", "--token= next", "--="})
    {
        const auto values = RunProbe(commandLine);
        // Each command line is echoed back unchanged, yet the probe counts zero option values for
        // it.
        EXPECT_EQ("[" + commandLine + "]", values.at("arguments"));
        EXPECT_EQ("0", values.at("values")) << commandLine;
    }
}

TEST(ApplicationManagerTest, KnowsItsOwnFileAndFolder)
{
    const auto values = RunProbe("");
    EXPECT_EQ(std::filesystem::canonical(ORRIN_APP_PROBE).string(), values.at("executable"));
    EXPECT_EQ(std::filesystem::current_path().string(), values.at("current"));

    // in this process too
    const Orrin::ApplicationManager& application = Orrin::ApplicationManager::Instance();
    EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").string(), application.GetExecutablePath());
    EXPECT_LE(application.GetStartTime(), Orrin::DateTime::Now());
    // The start time has whole-second precision: its count in microseconds since the epoch leaves
    // no remainder modulo 1000000.
    EXPECT_EQ(0,
        std::chrono::duration_cast<std::chrono::microseconds>(application.GetStartTime().GetTime().time_since_epoch())
                .count() %
            1000000)
        << "whole seconds";
}
}
