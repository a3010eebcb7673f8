/*
 * Tests os::Folder handles and os::OpenFolderBeneath, which opens a folder under a root only along
 * real folders: links, .. and absolute paths are refused even when they would stay inside. The
 * fixture builds a root with folders, a file and several links, plus a folder beside it in which
 * nothing may ever be made. Each table case runs twice, once as the kernel allows and once with
 * openat2 refused on the test's thread, so the folder-by-folder walk is also tested. Other tests
 * cover replaced folders, paths, descriptor ownership, listing and escaped names.
 */
#include "os/SafePath.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Runs `work` on a thread of its own on which the kernel answers openat2 with
// ENOSYS, as an older kernel does: the folders are then walked one at a time.
// False when the system lets no thread filter its calls.
bool WithoutOpenat2(const std::function<void()>& work)
{
    // This is set inside the thread and read only after join, so no lock is needed.
    bool filtered = false;
    std::thread thread([&] {
        // The filter loads the call's architecture and allows every call on any architecture other
        // than x86-64. On x86-64 it loads the call number, answers openat2 with ENOSYS and lets
        // every other call through.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // Both hold for this thread alone, and end with it.
        filtered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                   ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
        if (filtered)
            work();
    });
    thread.join();
    return filtered;
}

// Maps errno values to names so that a failed expectation reads ELOOP rather than a number; 0
// reads as opened.
std::string ErrorName(int error)
{
    switch (error)
    {
    case 0:
        return "opened";
    case ELOOP:
        return "ELOOP";
    case ENOTDIR:
        return "ENOTDIR";
    case EXDEV:
        return "EXDEV";
    case ENOENT:
        return "ENOENT";
    default:
        return std::to_string(error);
    }
}

// The root holds real folders, a file, links of every kind, and "outside"
// lies beside it.
class FolderTest : public testing::Test
{
protected:
    FolderTest()
    {
        // out leads outside the root, in and relative-in lead back inside (one by absolute path,
        // one by relative path), and dangling points at a name outside that does not exist.
        root.Write("real/deeper/file", "a file");
        fs::create_directory_symlink(outside.Path(), root / "out");
        fs::create_directory_symlink(root / "real", root / "in");
        fs::create_directory_symlink("deeper", root / "real/relative-in");
        fs::create_symlink(outside / "not-yet", root / "dangling");
        int error = 0;
        top = os::OpenFolder(root.Path(), error);
        EXPECT_TRUE(top) << error;
    }

    // The folder's id as the path names it, links followed.
    static std::optional<os::FileId> IdAt(const std::string& path)
    {
        struct stat status = {};
        // stat follows links, unlike the opener, so this gives the id of wherever a path really
        // leads.
        if (::stat(path.c_str(), &status) != 0)
            return std::nullopt;
        return os::FileId{status.st_dev, status.st_ino};
    }

    TestSupport::TempFolder root;
    TestSupport::TempFolder outside;
    os::Folder top;
};

struct BeneathCase
{
    const char* what;
    const char* relative;
    bool make;
    int error;                // 0 when opened
    const char* reached = ""; // below the root, when opened
};

void PrintTo(const BeneathCase& c, std::ostream* os)
{
    *os << c.what;
}

class FolderBeneathTest : public FolderTest, public testing::WithParamInterface<BeneathCase>
{
protected:
    void Check()
    {
        const BeneathCase& c = GetParam();
        int error = -1;
        // error starts at -1 so that a call which leaves it untouched cannot pass as opened.
        const os::Folder folder = os::OpenFolderBeneath(top, c.relative, c.make, error);
        EXPECT_EQ(ErrorName(c.error), ErrorName(error));
        EXPECT_EQ(c.error == 0, static_cast<bool>(folder));
        if (c.error == 0)
        {
            EXPECT_EQ(IdAt(root / c.reached), os::IdOf(folder));
        }
        // Whatever a case asked to make, nothing may appear outside the root and no x may appear
        // under the file.
        EXPECT_TRUE(outside.Snapshot().empty()) << "made through a link";
        EXPECT_FALSE(fs::exists(root / "real/deeper/file/x"));
    }
};

TEST_P(FolderBeneathTest, OpensOnlyRealFoldersBelowTheRoot)
{
    Check();
}

TEST_P(FolderBeneathTest, OpensTheSameWhereTheKernelCannotDoItInOneCall)
{
    // The same cases must give the same errors and folders when openat2 is refused.
    if (!WithoutOpenat2([&] { Check(); }))
        GTEST_SKIP() << "no way to filter a thread's system calls here";
}

// Every link is refused with ELOOP, even one that stays inside. A file, or a path through one,
// gives ENOTDIR, and a trailing slash is accepted. .., a climb past the root and an absolute path
// give EXDEV, and make creates each missing folder.
INSTANTIATE_TEST_SUITE_P(Cases, FolderBeneathTest,
    testing::Values(BeneathCase{"the root itself", "", false, 0, ""}, BeneathCase{"a folder", "real", false, 0, "real"},
        BeneathCase{"a folder in a folder", "real/deeper", false, 0, "real/deeper"},
        BeneathCase{"a folder named with a slash", "real/deeper/", false, 0, "real/deeper"},
        BeneathCase{"a missing folder", "real/missing", false, ENOENT},
        BeneathCase{"missing folders made", "real/made/deeper", true, 0, "real/made/deeper"},
        BeneathCase{"a missing folder made at the top", "made", true, 0, "made"},
        BeneathCase{"a link out", "out", false, ELOOP},
        BeneathCase{"a folder made through a link out", "out/sub", true, ELOOP},
        BeneathCase{"a link that stays inside", "in", false, ELOOP},
        BeneathCase{"through a link that stays inside", "in/deeper", false, ELOOP},
        BeneathCase{"a relative link further down", "real/relative-in", false, ELOOP},
        BeneathCase{"a dangling link made into a folder", "dangling", true, ELOOP},
        BeneathCase{"a file", "real/deeper/file", false, ENOTDIR},
        BeneathCase{"a folder made below a file", "real/deeper/file/x", true, ENOTDIR},
        BeneathCase{"the parent", "..", false, EXDEV}, BeneathCase{"up and out", "real/../..", false, EXDEV},
        BeneathCase{"made up and out", "real/../../x", true, EXDEV},
        BeneathCase{"an absolute path", "/tmp", false, EXDEV}),
    [](const testing::TestParamInfo<BeneathCase>& info) { return TestSupport::CaseName(info.param.what); });

// The root is the caller's: one reached through a link is taken as it is.
TEST_F(FolderTest, TheRootItselfMayBeReachedThroughALink)
{
    int error = 0;
    // OpenFolder follows links in the root path itself, so in opens real, and folders beneath it
    // open as usual.
    const os::Folder linked = os::OpenFolder(root / "in", error);
    ASSERT_TRUE(linked) << error;
    EXPECT_EQ(IdAt(root / "real"), os::IdOf(linked));
    const os::Folder deeper = os::OpenFolderBeneath(linked, "deeper", false, error);
    EXPECT_EQ(IdAt(root / "real/deeper"), os::IdOf(deeper));
    EXPECT_FALSE(os::OpenFolder(root / "missing", error));
    EXPECT_EQ(ENOENT, error);
    EXPECT_FALSE(os::OpenFolder(root / "real/deeper/file", error));
    EXPECT_EQ(ENOTDIR, error);
}

// The check and the act are one: a folder opened once is where its files go,
// whatever is renamed or linked on its path afterwards.
TEST_F(FolderTest, AFolderSwappedForALinkAfterItWasOpenedLeadsNowhereElse)
{
    int error = 0;
    const os::Folder deeper = os::OpenFolderBeneath(top, "real/deeper", false, error);
    ASSERT_TRUE(deeper) << error;
    // FolderStillAt holds while the same folder still stands at that path under top.
    EXPECT_TRUE(os::FolderStillAt(top, "real/deeper", deeper));

    fs::rename(root / "real/deeper", root / "moved");
    fs::create_directory_symlink(outside.Path(), root / "real/deeper");
    // Writing through the descriptor lands in the moved folder, not through the link that now
    // stands at the old path.
    const int fd = ::openat(deeper.Fd(), "written", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    EXPECT_TRUE(fs::exists(root / "moved/written"));
    EXPECT_TRUE(outside.Snapshot().empty());
    EXPECT_FALSE(os::FolderStillAt(top, "real/deeper", deeper)) << "a link stands in its place";
    // Reopening the path now meets the link and is refused, even with make.
    EXPECT_FALSE(os::OpenFolderBeneath(top, "real/deeper", true, error));
    EXPECT_EQ(ELOOP, error);

    fs::remove(root / "real/deeper");
    fs::create_directory(root / "real/deeper");
    // A new folder at the path has a different id, so the check still fails.
    EXPECT_FALSE(os::FolderStillAt(top, "real/deeper", deeper)) << "another folder stands in its place";
}

// For a library that opens by path: the folder's path has no link in it, and
// names the folder where it is now, moved or not.
TEST_F(FolderTest, AFoldersPathNamesItWhereItIsWithoutALink)
{
    int error = 0;
    const os::Folder linked = os::OpenFolder(root / "in", error);
    ASSERT_TRUE(linked) << error;
    // PathOf works from the handle, so the path has no link in it and follows the folder after a
    // rename.
    EXPECT_EQ(fs::canonical(root / "real"), os::PathOf(linked));
    fs::rename(root / "real", root / "moved");
    fs::create_directory_symlink(outside.Path(), root / "real");
    EXPECT_EQ(fs::canonical(root / "moved"), os::PathOf(linked));
    fs::remove_all(root / "moved");
    // Once the folder is removed, and for an empty handle, there is no path.
    EXPECT_EQ(std::nullopt, os::PathOf(linked)) << "removed";
    EXPECT_EQ(std::nullopt, os::PathOf(os::Folder()));
}

TEST_F(FolderTest, AFolderIsMovedOnlyByItsOwnerAndOwnsOneDescriptor)
{
    int error = 0;
    os::Folder first = os::OpenFolderBeneath(top, "real", false, error);
    const int fd = first.Fd();
    os::Folder second(std::move(first));
    // Moving leaves the source empty and hands over the same descriptor, so only the final owner
    // closes it.
    EXPECT_FALSE(first);
    EXPECT_EQ(fd, second.Fd());
    os::Folder third;
    third = std::move(second);
    EXPECT_EQ(fd, third.Fd());
    EXPECT_FALSE(os::IdOf(first));
    // An empty folder given as the root fails with EBADF.
    EXPECT_FALSE(os::OpenFolderBeneath(first, "real", false, error)) << "no root";
    EXPECT_EQ(EBADF, error);
    third = os::Folder();
    // Replacing third with an empty folder closes the descriptor, so fcntl on it fails.
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD)) << "closed with its owner";
}

TEST_F(FolderTest, NamesInAFolderAreListedThroughItsHandle)
{
    int error = 0;
    const os::Folder real = os::OpenFolderBeneath(top, "real", false, error);
    auto names = os::NamesIn(real, error);
    // Names come back in no fixed order, so they are sorted first; the file lies one level lower
    // and is not listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(0, error);
    EXPECT_EQ((std::vector<std::string>{"deeper", "relative-in"}), names);
    EXPECT_TRUE(os::NamesIn(os::Folder(), error).empty());
    EXPECT_EQ(EBADF, error);
}

TEST(PrintableNameTest, BytesThatWouldSteerATerminalOrCutATextAreEscaped)
{
    struct Case
    {
        std::string name;
        std::string shown;
    };
    // Valid UTF-8 is kept as it is. A zero byte, control bytes such as newline, tab and escape,
    // and DEL each become \xHH with upper-case hex, and the printable bytes after them stay
    // unchanged.
    const Case cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {std::string("keep.txt\0y", 10), "keep.txt\\x00y"},
        {"a\nb\tc\x1B[2J", "a\\x0Ab\\x09c\\x1B[2J"},
        {"del\x7F", "del\\x7F"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, os::PrintableName(c.name)) << c.shown;
}
}
