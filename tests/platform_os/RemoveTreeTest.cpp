#include "os/RemoveTree.h"

#include "TestSupport/TempFolder.h"
#include "TestSupport/UnremovableFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;

TEST(RemoveTreeTest, AFolderGoesWithEverythingInItButNotWhatItsLinksLeadTo)
{
    TestSupport::TempFolder temp;
    temp.Write("tree/a.txt", "a");
    temp.Write("tree/sub/deeper/b.txt", "b");
    temp.Write("tree/.hidden/c.txt", "c");
    temp.Write("kept/d.txt", "d");
    fs::create_symlink(temp / "kept", temp / "tree/sub/to-folder");
    fs::create_symlink(temp / "kept/d.txt", temp / "tree/to-file");
    fs::create_symlink(temp / "nowhere", temp / "tree/dangling");
    temp.Write("file.txt", "a plain file");

    EXPECT_FALSE(os::RemoveTree(temp / "tree"));
    EXPECT_FALSE(os::RemoveTree(temp / "file.txt"));
    EXPECT_FALSE(os::RemoveTree(temp / "never-was")) << "nothing to remove is no error";
    EXPECT_EQ((std::vector<std::string>{"kept/", "kept/d.txt=d"}), temp.Snapshot());
}

// Another thread removes the folder's files while it is emptied, taking them
// in the order a listing gives, as this one does: what it takes first is
// simply gone, and the folder still goes.
TEST(RemoveTreeTest, EntriesThatVanishMeanwhileCountAsRemoved)
{
    TestSupport::TempFolder temp;
    constexpr int rounds = 3;
    constexpr int files = 1000;
    for (int round = 0; round < rounds; ++round)
    {
        const fs::path folder = fs::path(temp.Path()) / ("stage" + std::to_string(round));
        fs::create_directory(folder);
        for (int i = 0; i < files; ++i)
            std::ofstream(folder / ("f" + std::to_string(i))) << "x";
        std::vector<fs::path> listed;
        for (const auto& entry : fs::directory_iterator(folder))
            listed.push_back(entry.path());

        std::atomic<bool> start{false};
        std::thread other([&] {
            while (!start)
                std::this_thread::yield();
            for (const auto& path : listed)
            {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        });
        start = true;
        const std::error_code error = os::RemoveTree(folder);
        other.join();
        EXPECT_FALSE(error) << "round " << round << ": " << error.message();
        EXPECT_FALSE(fs::exists(folder)) << "round " << round;
    }
}

// What cannot be removed is reported; everything else goes.
TEST(RemoveTreeTest, AnEntryThatCannotBeRemovedIsReportedAndTheRestGoes)
{
    TestSupport::TempFolder temp;
    temp.Write("tree/held/file.txt", "held");
    temp.Write("tree/a.txt", "a");
    temp.Write("tree/sub/b.txt", "b");
    std::error_code error;
    {
        TestSupport::UnremovableFile held(temp / "tree/held/file.txt");
        if (!held.Held())
            GTEST_SKIP() << "no file can be held in place here";
        error = os::RemoveTree(temp / "tree");
    }
    EXPECT_TRUE(error);
    EXPECT_EQ((std::vector<std::string>{"tree/", "tree/held/", "tree/held/file.txt=held"}), temp.Snapshot());
}
}
