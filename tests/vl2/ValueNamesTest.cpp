/*
 * Checks how ToString names protocol enum values: known values give their enum name and any other
 * value gives its number followed by "(unknown value)".
 */
#include "Vl2/ValueNames.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Vl2;

TEST(ValueNamesTest, NamedAndUnnamedValues)
{
    EXPECT_EQ(ToString(PermissionType{1}), "PERMISSION_TYPE_OK");
    EXPECT_EQ(ToString(PermissionType{247}), "PERMISSION_TYPE_ENCRYPTION_DISAGREED");
    EXPECT_EQ(ToString(PermissionType{40}), "PERMISSION_TYPE_FROM_BASE_RECONNECT_SUCCESSFUL");
    // Gaps inside the named range also fall back to the number form, so 23 between named values is
    // reported as unknown.
    EXPECT_EQ(ToString(PermissionType{23}), "23 (unknown value)");
    EXPECT_EQ(ToString(PermissionType{255}), "255 (unknown value)");

    EXPECT_EQ(ToString(UserJoinGameResult{254}), "USER_JOIN_GAME_UNJOINED");
    EXPECT_EQ(ToString(UserJoinGameResult{255}), "USER_JOIN_GAME_UNDEF");
    EXPECT_EQ(ToString(UserJoinGameResult{19}), "19 (unknown value)");
    EXPECT_EQ(ToString(UserJoinGameResult{86}), "86 (unknown value)");

    EXPECT_EQ(ToString(TransferResult{-1}), "TRANSFER_RESULT_UNDEF");
    EXPECT_EQ(ToString(TransferResult{7}), "TRANSFER_RESULT_ALREADY_TRANSFERED");
    EXPECT_EQ(ToString(TransferResult{8}), "8 (unknown value)");
    // The number is printed as an unsigned 32-bit value, so -2 becomes 4294967296 - 2 = 4294967294
    // rather than "-2".
    EXPECT_EQ(ToString(TransferResult{-2}), "4294967294 (unknown value)");
}
}
