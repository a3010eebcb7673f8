/*
 * Tests os::EnvironmentSetting against a check that accepts only 1 or 2, with one case per
 * variable state. Each case reads its variable twice, and both reads must give the same result.
 * The output captured by the fixture must hold at most one warning line, built from the variable,
 * the rejected value unless it is secret, the check's description and its fallback text.
 */
#include "os/DebugOutput.h"
#include "os/EnvironmentSetting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

namespace
{
struct SettingCase
{
    const char* name;
    std::optional<std::string> value; // none: unset
    bool secret;
    // What EnvironmentSetting returns: none when the value is unset, empty or rejected.
    std::optional<std::string> used;
    std::string warning; // empty: none
};

void PrintTo(const SettingCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnvironmentSettingTest : public testing::TestWithParam<SettingCase>
{
protected:
    void SetUp() override
    {
        // Captures the warning text; TearDown restores the earlier sink and unsets the variable.
        m_previous = os::SetDebugOutputSink([this](std::string_view text) { output += text; });
    }
    void TearDown() override
    {
        os::SetDebugOutputSink(std::move(m_previous));
        ::unsetenv(Variable().c_str());
    }

    // A variable of each case's own: a warning is given once per variable and process.
    std::string Variable() const { return std::string("VELMORA_TEST_") + GetParam().name; }

    std::string output;

private:
    os::DebugOutputSink m_previous;
};

TEST_P(EnvironmentSettingTest, UsesAWellFormedValueAndWarnsOnceAboutAnother)
{
    if (GetParam().value)
        ::setenv(Variable().c_str(), GetParam().value->c_str(), 1);
    const os::EnvironmentCheck check{
        [](const std::string& text) { return text == "1" || text == "2"; }, "1 or 2", "1 is used instead",
        GetParam().secret};
    EXPECT_EQ(GetParam().used, os::EnvironmentSetting(Variable().c_str(), check));
    EXPECT_EQ(GetParam().used, os::EnvironmentSetting(Variable().c_str(), check));
    // For the BAD case the line is WARNING:, then the variable name, then =\"9\" is not 1 or 2: 1
    // is used instead, then a newline. The SECRET case leaves out the value.
    const std::string expected = GetParam().warning.empty() ? "" : "WARNING: " + Variable() + GetParam().warning + "\n";
    EXPECT_EQ(expected, output);
}

INSTANTIATE_TEST_SUITE_P(Values, EnvironmentSettingTest,
    testing::Values(SettingCase{"UNSET", std::nullopt, false, std::nullopt, ""},
        SettingCase{"EMPTY", "", false, std::nullopt, ""}, SettingCase{"GOOD", "2", false, "2", ""},
        SettingCase{"BAD", "9", false, std::nullopt, "=\"9\" is not 1 or 2: 1 is used instead"},
        SettingCase{"SECRET", "0123", true, std::nullopt, " is not 1 or 2: 1 is used instead"}),
    [](const testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });
}
