#include "Selvane/DownloadMgr.h"

#include <gtest/gtest.h>

namespace
{
using Selvane::DownloadMgr;

TEST(DownloadMgrTest, DifferenceMapsAreNamedByTwoNumbers)
{
    struct Case
    {
        const char* name;
        bool diff;
    };
    const Case cases[] = {
        {"/VersionV2.json", false},
        {"/VersionV2_3.json", false},
        {"/VersionV2_3_4.json", true},
        {"/VersionV2_-3_4.json", true},
        {"/Version_1_2_3.json", true},
        {"/VersionV2__3.json", false},
        {"/VersionV2_3_x_4.json", true},
        {"/VersionV2_-_4.json", false},
        {"_12_", false},
        {"_1_2", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.diff, DownloadMgr::HasTwoVersionNumbers(c.name)) << c.name;
}
}
