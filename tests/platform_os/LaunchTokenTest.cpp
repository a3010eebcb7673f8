/*
 * Checks that the launch token comes from the environment only when that value passes the same
 * well-formedness test; a malformed or unset variable leaves the default.
 */
#include "os/LaunchToken.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
TEST(LaunchTokenTest, EnvironmentOverridesTheDefaultOnlyWithAWellFormedToken)
{
    ASSERT_TRUE(os::IsWellFormedLaunchToken(os::kDefaultLaunchToken));
    // One character shorter than the token accepted below, so it is refused.
    EXPECT_FALSE(os::IsWellFormedLaunchToken("0123456789ABCDEF0123456789ABCD"));
    // The same length as the accepted token, but with lowercase letters, so it is refused.
    EXPECT_FALSE(os::IsWellFormedLaunchToken("0123456789abcdef0123456789ABCDE"));

    ::setenv(os::kLaunchTokenVariable, "0123456789ABCDEF0123456789ABCDE", 1);
    EXPECT_EQ("0123456789ABCDEF0123456789ABCDE", os::LaunchToken());
    ::setenv(os::kLaunchTokenVariable, "not a token", 1);
    EXPECT_EQ(os::kDefaultLaunchToken, os::LaunchToken());
    ::unsetenv(os::kLaunchTokenVariable);
    EXPECT_EQ(os::kDefaultLaunchToken, os::LaunchToken());
}
}
