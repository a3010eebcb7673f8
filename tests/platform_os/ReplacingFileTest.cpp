#include "os/ReplacingFile.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/EndedProcess.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <ostream>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

using TestSupport::EndedProcess;

std::string Utf8NameOf(std::size_t size)
{
    std::string name;
    while (name.size() + 2 <= size)
        name += "\xc3\xa9"; // é
    return name + std::string(size - name.size(), 'x');
}

struct NameCase
{
    const char* what;
    std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.what;
}

class ReplacingFileNameTest : public testing::TestWithParam<NameCase>
{
protected:
    TestSupport::TempFolder folder;
};

// The piece beside a file fits wherever the file's own name fits.
TEST_P(ReplacingFileNameTest, AFileOfAnyNameTheFileSystemTakesIsReplaced)
{
    const std::string& name = GetParam().name;
    folder.Write(name, "old");
    const std::string piece = os::TemporaryName(name, ".tmp");
    EXPECT_LE(piece.size(), os::kNameMax);
    EXPECT_TRUE(piece.starts_with(".")) << "pieces are hidden";
    EXPECT_EQ(0, os::ReplaceFileWith(folder / name, "new"));
    EXPECT_EQ(std::vector<std::string>{name + "=new"}, folder.Snapshot());
    // What is left of the name is its start, never cut inside a UTF-8 sequence.
    const std::string kept = piece.substr(1, piece.rfind("." + std::to_string(getpid())) - 1);
    EXPECT_TRUE(name.starts_with(kept));
    EXPECT_TRUE(kept.size() == name.size() || (static_cast<unsigned char>(name[kept.size()]) & 0xC0) != 0x80);
}

INSTANTIATE_TEST_SUITE_P(Names, ReplacingFileNameTest,
    testing::Values(NameCase{"one byte", "a"}, NameCase{"200 bytes", std::string(200, 'n')},
        NameCase{"245 bytes", std::string(245, 'n')}, NameCase{"250 bytes", std::string(250, 'n')},
        NameCase{"255 bytes", std::string(255, 'n')}, NameCase{"255 bytes of UTF-8", Utf8NameOf(255)},
        NameCase{"254 bytes of UTF-8", Utf8NameOf(254)}),
    [](const testing::TestParamInfo<NameCase>& info) { return TestSupport::CaseName(info.param.what); });

class ReplacingFileTest : public testing::Test
{
protected:
    TestSupport::TempFolder folder;
};

TEST_F(ReplacingFileTest, AWriteTakesThePlaceOfTheTargetOnlyOnCommit)
{
    folder.Write("target.txt", "old");
    os::ReplacingFile file(folder / "target.txt");
    ASSERT_TRUE(file.Good()) << file.Error();
    EXPECT_TRUE(file.Append("new "));
    EXPECT_TRUE(file.Append(std::string(100000, 'x')));
    EXPECT_EQ("old", folder.Read("target.txt")) << "not before the commit";
    EXPECT_EQ(2u, folder.Snapshot().size()) << "the piece lies beside the target";
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(0, file.Error());
    EXPECT_EQ("new " + std::string(100000, 'x'), folder.Read("target.txt"));
    EXPECT_EQ(1u, folder.Snapshot().size());
}

// Every failure leaves the old file whole, no piece beside it, and the
// system's reason.
TEST_F(ReplacingFileTest, AFailedOrAbandonedWriteLeavesTheOldFileWhole)
{
    folder.Write("target.txt", "old");
    folder.Write("folder/inside.txt", "in");
    const auto before = folder.Snapshot();
    {
        os::ReplacingFile abandoned(folder / "target.txt");
        abandoned.Append("never committed");
    }
    EXPECT_EQ(before, folder.Snapshot()) << "abandoned";
    {
        os::ReplacingFile discarded(folder / "target.txt");
        discarded.Append("discarded");
        discarded.Discard();
        EXPECT_FALSE(discarded.Commit());
    }
    EXPECT_EQ(before, folder.Snapshot()) << "discarded";

    os::ReplacingFile missingFolder(folder / "missing/target.txt");
    EXPECT_FALSE(missingFolder.Good());
    EXPECT_FALSE(missingFolder.Append("x"));
    EXPECT_FALSE(missingFolder.Commit());
    EXPECT_EQ(ENOENT, missingFolder.Error());

    os::ReplacingFile overAFolder(folder / "folder");
    EXPECT_TRUE(overAFolder.Append("x"));
    EXPECT_FALSE(overAFolder.Commit());
    EXPECT_EQ(EISDIR, overAFolder.Error());
    EXPECT_EQ(before, folder.Snapshot()) << "over a folder";

    EXPECT_EQ(ENOENT, os::ReplaceFileWith(folder / "missing/target.txt", "x"));
    EXPECT_EQ(EISDIR, os::ReplaceFileWith(folder / "folder", "x"));
    EXPECT_EQ(before, folder.Snapshot());
}

// A file below a root goes into the folder reached, and made, without
// following links when it is begun, and is placed only while that folder is
// still there: one moved away, swapped for a link or for another folder
// before the Commit keeps nothing, and the link's target gets nothing.
TEST_F(ReplacingFileTest, AFileIsPlacedOnlyWhileItsFolderIsWhereItWasReached)
{
    folder.Write("outside/kept.txt", "kept");
    struct Case
    {
        const char* what;
        void (*swap)(const TestSupport::TempFolder& folder);
        int error;
    };
    const Case cases[] = {
        {"a link in its place",
            [](const TestSupport::TempFolder& folder) {
                fs::rename(folder / "root/a/b", folder / "root/moved");
                fs::create_directory_symlink(folder / "outside", folder / "root/a/b");
            },
            ELOOP},
        {"a link on the way",
            [](const TestSupport::TempFolder& folder) {
                fs::rename(folder / "root/a", folder / "root/moved");
                fs::create_directory_symlink(folder / "root/moved", folder / "root/a");
            },
            ELOOP},
        {"moved away",
            [](const TestSupport::TempFolder& folder) { fs::rename(folder / "root/a/b", folder / "root/moved"); },
            ENOENT},
        {"another folder in its place",
            [](const TestSupport::TempFolder& folder) {
                fs::rename(folder / "root/a/b", folder / "root/moved");
                fs::create_directory(folder / "root/a/b");
            },
            ESTALE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::create_directories(folder / "root");
        int error = 0;
        const os::Folder root = os::OpenFolder(folder / "root", error);
        ASSERT_TRUE(root) << error;
        os::ReplacingFile file(root, "a/b", "target.txt", true);
        ASSERT_TRUE(file.Good()) << file.Error();
        EXPECT_TRUE(file.Append("new"));
        c.swap(folder);
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(c.error, file.Error());
        EXPECT_EQ(std::vector<std::string>{"kept.txt=kept"}, folder.Snapshot("outside"));
        for (const auto& entry : fs::recursive_directory_iterator(folder / "root"))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
        fs::remove_all(folder / "root");
    }

    fs::create_directories(folder / "root");
    int error = 0;
    const os::Folder root = os::OpenFolder(folder / "root", error);
    os::ReplacingFile made(root, "a/b", "target.txt", true);
    EXPECT_TRUE(made.Append("placed"));
    EXPECT_TRUE(made.Commit());
    EXPECT_EQ("placed", folder.Read("root/a/b/target.txt"));
    os::ReplacingFile atTheRoot(root, "", "top.txt", false);
    EXPECT_TRUE(atTheRoot.Append("top"));
    EXPECT_TRUE(atTheRoot.Commit());
    EXPECT_EQ("top", folder.Read("root/top.txt"));

    fs::create_directory_symlink(folder / "outside", folder / "root/out");
    os::ReplacingFile throughALink(root, "out", "target.txt", true);
    EXPECT_FALSE(throughALink.Good());
    EXPECT_EQ(ELOOP, throughALink.Error());
    os::ReplacingFile notMade(root, "missing", "target.txt", false);
    EXPECT_EQ(ENOENT, notMade.Error());
    EXPECT_EQ(std::vector<std::string>{"kept.txt=kept"}, folder.Snapshot("outside"));
}

// A run killed while writing leaves its pieces; the next run removes those
// whose writer is gone, and only those.
TEST_F(ReplacingFileTest, LeftoversOfProcessesThatEndedAreRemoved)
{
    const std::string ended = std::to_string(EndedProcess());
    const std::string self = std::to_string(getpid());
    const std::string longName(250, 'l');
    const std::string cutPiece = "." + longName.substr(0, 255 - 1 - (ended.size() + 3 + 4)) + "." + ended + "+0.tmp";
    ASSERT_LE(cutPiece.size(), 255u);
    const std::vector<std::string> piecesOfTheTarget = {".a.txt." + ended + "-0.tmp", ".a.txt." + ended + "-17.tmp"};
    const std::vector<std::string> keptBesideTheTarget = {
        ".a.txt." + self + "-3.tmp", // this process: a write may be running
        ".a.txt.1-0.tmp",            // a process that runs
        ".a.txt.x-0.tmp",            // not a piece
        ".a.txt." + ended + "-0.bak",
        "a.txt." + ended + "-0.tmp",
        ".a.txt" + ended + "-0.tmp",
        "a.txt",
    };
    const std::vector<std::string> piecesOfOthers = {".b.txt." + ended + "-0.tmp", cutPiece};
    for (const auto& name : piecesOfTheTarget)
        folder.Write(name, "piece");
    for (const auto& name : keptBesideTheTarget)
        folder.Write(name, "kept");
    for (const auto& name : piecesOfOthers)
        folder.Write(name, "piece");
    folder.Write(".c." + ended + "-1.tmp/inside", "a folder of pieces");

    for (const auto& name : piecesOfTheTarget)
        EXPECT_TRUE(os::IsLeftover(name, ".tmp")) << name;
    for (const auto& name : keptBesideTheTarget)
        EXPECT_FALSE(os::IsLeftover(name, ".tmp")) << name;

    os::RemoveLeftovers(folder / "a.txt", ".tmp");
    for (const auto& name : piecesOfTheTarget)
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto& name : keptBesideTheTarget)
        EXPECT_EQ("kept", folder.Read(name)) << name;
    for (const auto& name : piecesOfOthers)
        EXPECT_EQ("piece", folder.Read(name)) << name;

    // The pieces of a long name, cut to fit, are known as its own.
    os::RemoveLeftovers(folder / longName, ".tmp");
    EXPECT_FALSE(fs::exists(folder / cutPiece));
    EXPECT_TRUE(fs::exists(folder / piecesOfOthers[0]));

    os::RemoveLeftoversIn(folder.Path(), ".tmp");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    auto expected = keptBesideTheTarget;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, left);
}

// Whatever bytes a name holds (UTF-8 or not, up to the longest name a file
// system takes), its piece fits beside it and is known as a piece once its
// writer is gone: the piece's name keeps the start of the file's name.
TEST_F(ReplacingFileTest, APieceOfAnyNameIsRecognised)
{
    const std::string self = "." + std::to_string(getpid());
    const std::string ended = "." + std::to_string(EndedProcess());
    std::minstd_rand random(20261214);
    std::vector<std::string> names{
        std::string(255, '\x80'), std::string(250, '\xBF'), "\xC3", std::string(254, 'a') + "\xE2"};
    for (int i = 0; i < 20000; ++i)
    {
        std::string name(1 + random() % 255, '\0');
        for (auto& byte : name)
            do
                byte = static_cast<char>(random());
            while (byte == '\0' || byte == '/');
        names.push_back(std::move(name));
    }
    for (const auto& name : names)
    {
        const std::string piece = os::TemporaryName(name, ".tmp");
        ASSERT_LE(piece.size(), os::kNameMax) << testing::PrintToString(name);
        const auto mark = piece.rfind(self);
        ASSERT_NE(std::string::npos, mark) << testing::PrintToString(name);
        const std::string kept = piece.substr(1, mark - 1);
        EXPECT_FALSE(kept.empty()) << testing::PrintToString(name);
        EXPECT_TRUE(name.starts_with(kept)) << testing::PrintToString(name);
        // The piece says whether it holds the whole name.
        EXPECT_EQ(kept == name ? '-' : '+', piece[mark + self.size()]) << testing::PrintToString(name);
        std::string left = piece;
        left.replace(mark, self.size(), ended);
        EXPECT_TRUE(os::IsLeftover(left, ".tmp")) << testing::PrintToString(name);
    }
}

// The leftovers below a folder are found in every folder below it, with the
// file each was made for; a folder reached through a link is not entered,
// nor a leftover folder.
TEST_F(ReplacingFileTest, LeftoversAreFoundInEveryFolderBelowWithoutFollowingLinks)
{
    const std::string ended = std::to_string(EndedProcess());
    const std::string longName(250, 'l');
    const std::string cutPiece = "." + longName.substr(0, 255 - 1 - (ended.size() + 3 + 4)) + "." + ended + "+0.tmp";
    // A long name whose piece fits, at the length of a cut one: its target is known.
    const std::string fitting(240, 'f');
    const std::string wholePiece = "." + fitting + "." + ended + "-5.tmp";
    folder.Write("top/sub/" + wholePiece, "piece");
    folder.Write("top/.a." + ended + "-0.tmp", "piece");
    folder.Write("top/sub/deeper/.b." + ended + "-1.new", "piece");
    folder.Write("top/sub/" + cutPiece, "piece");
    folder.Write("top/.c." + ended + "-2.tmp/.d." + ended + "-3.tmp", "inside a leftover folder");
    folder.Write("top/.e.1-0.tmp", "a running writer's");
    folder.Write("outside/.f." + ended + "-4.tmp", "behind a link");
    fs::create_directory_symlink(folder / "outside", folder / "top/link");

    std::vector<std::string> found;
    for (const auto& leftover : os::FindLeftoversBelow(folder / "top", {".tmp", ".new"}))
        found.push_back(
            fs::path(leftover.piece).lexically_relative(folder.Path()).string() + " for " +
            (leftover.target.empty() ? "?" : fs::path(leftover.target).lexically_relative(folder.Path()).string()) +
            " " + std::string(leftover.suffix));
    std::sort(found.begin(), found.end());
    const std::vector<std::string> expected{
        "top/.a." + ended + "-0.tmp for top/a .tmp",
        "top/.c." + ended + "-2.tmp for top/c .tmp",
        "top/sub/" + wholePiece + " for top/sub/" + fitting + " .tmp",
        "top/sub/" + cutPiece + " for ? .tmp",
        "top/sub/deeper/.b." + ended + "-1.new for top/sub/deeper/b .new",
    };
    EXPECT_EQ(expected, found);
}

// A file on another file system is copied beside its new place and renamed
// into it, with its permission bits whatever the umask.
TEST_F(ReplacingFileTest, AMoveAcrossFileSystemsCopiesBesideAndRenames)
{
    struct stat shared = {};
    struct stat local = {};
    const fs::path other = "/dev/shm";
    if (::stat(other.c_str(), &shared) != 0 || ::stat(folder.Path().c_str(), &local) != 0 ||
        shared.st_dev == local.st_dev)
        GTEST_SKIP() << "no second file system here";
    const fs::path source = other / ("replacing-file-test-" + std::to_string(getpid()));
    const auto write = [&](const std::string& content) {
        std::error_code ignored;
        fs::remove(source, ignored);
        ASSERT_EQ(0, os::ReplaceFileWith(source, content));
        fs::permissions(source, fs::perms(0777));
    };

    folder.Write("target", "old");
    write("moved");
    EXPECT_EQ(EEXIST, os::MoveFile(source, folder / "target", false));
    EXPECT_EQ("old", folder.Read("target"));
    EXPECT_TRUE(fs::exists(source));

    EXPECT_EQ(0, os::MoveFile(source, folder / "target", true));
    EXPECT_EQ("moved", folder.Read("target"));
    EXPECT_EQ(fs::perms(0777), fs::status(folder / "target").permissions());
    EXPECT_FALSE(fs::exists(source));

    write("fresh");
    EXPECT_EQ(0, os::MoveFile(source, folder / "fresh", false));
    EXPECT_EQ((std::vector<std::string>{"fresh=fresh", "target=moved"}), folder.Snapshot());
    EXPECT_EQ(ENOENT, os::MoveFile(source, folder / "again", true));
}

// Where the file system refuses rename's "do not replace" flag (exFAT through
// FUSE answers EINVAL), a rename onto a name that is taken still fails with
// EEXIST and leaves both files as they were. The refusal is made by the
// kernel for a child process (a system call filter), as that file system
// would answer.
TEST(RenameWithoutReplacingTest, WithoutTheSystemsFlagATakenNameIsStillNeverReplaced)
{
    TestSupport::TempFolder folder;
    const std::string from = folder / "from";
    const std::string taken = folder / "taken";
    const std::string free = folder / "free";
    for (const auto& [path, content] : {std::pair{from, "from"}, std::pair{taken, "taken"}})
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, file);
        std::fputs(content, file);
        std::fclose(file);
    }
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(10);
        // The flag is refused here, as on that file system.
        if (::syscall(__NR_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, free.c_str(), RENAME_NOREPLACE) == 0 ||
            errno != EINVAL)
            ::_exit(11);
        if (os::RenameWithoutReplacing(AT_FDCWD, from, AT_FDCWD, taken) != EEXIST)
            ::_exit(12);
        if (os::RenameWithoutReplacing(AT_FDCWD, from, AT_FDCWD, free) != 0)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10: no filter, 11: the flag not refused, 12: the taken name replaced, "
                                         "13: the free name not taken";
    std::string content;
    std::FILE* file = std::fopen(taken.c_str(), "r");
    ASSERT_NE(nullptr, file);
    char buffer[16] = {};
    content.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
    EXPECT_EQ("taken", content);
    EXPECT_TRUE(fs::exists(free));
    EXPECT_FALSE(fs::exists(from));
}
}
