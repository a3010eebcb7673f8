#include "os/RemoveTree.h"

#include "TestSupport/TempFolder.h"
#include "TestSupport/UnremovableFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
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

// A removal its caller stops (its progress answers false, as the start-up
// clean-up's does at a stop) reads and removes nothing more: it gives
// ECANCELED, and every entry it had not removed stays. Stopped at its first
// step, or at its tenth, within a sub-folder; going on past a refusal, or not.
TEST(RemoveTreeTest, NothingMoreGoesPastAStop)
{
    for (const os::OnRefusal onRefusal : {os::OnRefusal::GoOn, os::OnRefusal::Stop})
        for (const std::size_t stopAt : {1u, 10u})
        {
            SCOPED_TRACE("stopped at step " + std::to_string(stopAt) +
                         (onRefusal == os::OnRefusal::Stop ? ", stopping at a refusal" : ""));
            TestSupport::TempFolder temp;
            for (const char* file : {"a", "b", "sub/c", "sub/d", "sub/deeper/e", "f"})
                temp.Write(std::string("tree/") + file, file);
            const std::size_t entries = temp.Snapshot("tree").size() + 1;
            int error = 0;
            const os::Folder folder = os::OpenFolder(temp.Path(), error);
            ASSERT_TRUE(folder);
            std::size_t calls = 0;
            std::size_t removedAtTheStop = 0;
            const os::RemoveProgress progress = [&](std::size_t, std::size_t removed) {
                if (++calls < stopAt)
                    return true;
                removedAtTheStop = removed;
                return false;
            };

            EXPECT_EQ(std::make_error_code(std::errc::operation_canceled),
                os::RemoveTreeIn(folder, "tree", progress, onRefusal));
            EXPECT_EQ(stopAt, calls) << "asked once more after the stop";
            const std::size_t left = fs::exists(temp / "tree") ? temp.Snapshot("tree").size() + 1 : 0;
            EXPECT_EQ(entries - removedAtTheStop, left);
            EXPECT_GT(left, 0u);
            if (stopAt > 1)
            {
                EXPECT_GT(removedAtTheStop, 0u) << "the case stops a removal under way";
            }
        }
}
}
