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
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;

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
    const std::string kept = piece.substr(1, piece.rfind("." + std::to_string(getpid()) + "_") - 1);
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

// A run of another process that had this one's id, or the id of a process
// still running, before: as after a reboot, or in a pid namespace, where
// every run may get the same small id.
os::ProcessIdentity Self()
{
    return os::ThisProcessIdentity().value();
}

os::ProcessIdentity EarlierRunWithTheIdOf(pid_t pid)
{
    auto identity = Self();
    identity.pid = pid;
    identity.start -= 1;
    return identity;
}

struct Writer
{
    const char* what;
    std::function<os::ProcessIdentity()> identity;
    bool ended;
};

void PrintTo(const Writer& writer, std::ostream* os)
{
    *os << writer.what;
}

class ReplacingFileWriterTest : public testing::TestWithParam<Writer>
{
protected:
    TestSupport::TempFolder folder;
};

// A piece is a leftover exactly when its writer's run has ended: told by the
// run's whole identity, never by its process id alone.
TEST_P(ReplacingFileWriterTest, APieceIsALeftoverOnceItsRunHasEnded)
{
    const Writer& writer = GetParam();
    const std::string piece = os::TemporaryName(writer.identity(), "a.txt", ".tmp");
    folder.Write(piece, "piece");
    folder.Write("a.txt", "target");
    EXPECT_EQ(writer.ended, os::IsLeftover(piece, ".tmp"));

    os::RemoveLeftovers(folder / "a.txt", ".tmp");
    EXPECT_EQ(writer.ended, !fs::exists(folder / piece));
    folder.Write(piece, "piece");
    int error = 0;
    os::RemoveLeftovers(os::OpenFolder(folder.Path(), error), "a.txt", ".tmp");
    EXPECT_EQ(writer.ended, !fs::exists(folder / piece));
    folder.Write(piece, "piece");
    std::vector<std::string> found;
    for (const os::Leftover& leftover : os::FindLeftoversBelow(folder.Path(), {{".tmp", os::PieceKind::Partial}}))
        found.push_back(leftover.piece.filename().string());
    EXPECT_EQ(writer.ended ? std::vector<std::string>{piece} : std::vector<std::string>{}, found);
    EXPECT_EQ("target", folder.Read("a.txt"));
}

INSTANTIATE_TEST_SUITE_P(Writers, ReplacingFileWriterTest,
    testing::Values(Writer{"this run", &Self, false}, Writer{"a run that ended", &TestSupport::EndedRun, true},
        Writer{"a run with the id this process has now", [] { return EarlierRunWithTheIdOf(::getpid()); }, true},
        Writer{"a run with the id of the system's first process", [] { return EarlierRunWithTheIdOf(1); }, true},
        Writer{"this run's id, start and namespace in an earlier boot",
            [] {
                auto identity = Self();
                identity.boot ^= 1;
                return identity;
            },
            true},
        Writer{"a run of a pid namespace no process here is in",
            [] {
                auto identity = Self();
                identity.pidNamespace += 1000000;
                return identity;
            },
            true}),
    [](const testing::TestParamInfo<Writer>& info) { return TestSupport::CaseName(info.param.what); });

// What a piece's name keeps of its target's name, and the mark that says
// whether that is the whole name.
std::pair<std::string, char> KeptOf(const std::string& piece, std::string_view suffix)
{
    const std::string rest = piece.substr(1, piece.size() - 1 - suffix.size());
    const auto mark = rest.rfind('.');
    return {rest.substr(0, mark), rest[rest.find_first_of("-+", mark)]};
}

// A run killed while writing leaves its pieces; the next run removes those
// made for a target, or all in a folder, and nothing that merely looks like
// a piece. A piece in the form an earlier release gave them, named by its
// writer's process id alone, is a leftover whatever that id names now.
TEST_F(ReplacingFileTest, LeftoversOfRunsThatEndedAreRemoved)
{
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    const std::string longName(250, 'l');
    const std::string cutPiece = os::TemporaryName(ended, longName, ".tmp");
    ASSERT_EQ('+', KeptOf(cutPiece, ".tmp").second);
    const std::string running = os::TemporaryName(Self(), "a.txt", ".tmp");
    const std::string mark = running.substr(std::string(".a.txt.").size(), running.rfind('-') - 7);
    const std::vector<std::string> piecesOfTheTarget = {os::TemporaryName(ended, "a.txt", ".tmp"),
        os::TemporaryName(ended, "a.txt", ".tmp"), ".a.txt.1-0.tmp", ".a.txt." + std::to_string(::getpid()) + "-3.tmp"};
    const std::vector<std::string> keptBesideTheTarget = {
        running,
        ".a.txt.x-0.tmp",
        ".a.txt." + mark + "-0.bak",
        "a.txt." + mark + "-0.tmp",
        ".a.txt" + mark + "-0.tmp",
        ".a.txt." + mark + "_1-0.tmp",
        ".a.txt." + mark.substr(0, mark.rfind('_')) + "-0.tmp",
        ".a.txt." + mark.substr(0, mark.size() - 1) + "-0.tmp",
        ".a.txt.0-0.tmp",
        "a.txt",
    };
    const std::vector<std::string> piecesOfOthers = {os::TemporaryName(ended, "b.txt", ".tmp"), cutPiece};
    for (const auto& name : piecesOfTheTarget)
        folder.Write(name, "piece");
    for (const auto& name : keptBesideTheTarget)
        folder.Write(name, "kept");
    for (const auto& name : piecesOfOthers)
        folder.Write(name, "piece");
    folder.Write(os::TemporaryName(ended, "c", ".tmp") + "/inside", "a folder of pieces");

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
    const os::ProcessIdentity ended = TestSupport::EndedRun();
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
        const auto [kept, whole] = KeptOf(piece, ".tmp");
        EXPECT_FALSE(kept.empty()) << testing::PrintToString(name);
        EXPECT_TRUE(name.starts_with(kept)) << testing::PrintToString(name);
        // The piece says whether it holds the whole name.
        EXPECT_EQ(kept == name ? '-' : '+', whole) << testing::PrintToString(name);
        EXPECT_FALSE(os::IsLeftover(piece, ".tmp")) << testing::PrintToString(name);
        const std::string left = os::TemporaryName(ended, name, ".tmp");
        ASSERT_LE(left.size(), os::kNameMax) << testing::PrintToString(name);
        EXPECT_TRUE(os::IsLeftover(left, ".tmp")) << testing::PrintToString(name);
    }
}

// The leftovers below a folder are found in every folder below it, with the
// file each was made for; a folder reached through a link is not entered,
// nor a leftover folder. Only what stands in a piece's form is one: a folder
// named like a file's piece is walked as any other folder.
TEST_F(ReplacingFileTest, LeftoversAreFoundInEveryFolderBelowWithoutFollowingLinks)
{
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    const auto piece = [&](const std::string& name, const char* suffix) {
        return os::TemporaryName(ended, name, suffix);
    };
    const std::string cutPiece = piece(std::string(250, 'l'), ".tmp");
    // A long name whose piece fits, a byte short of a cut one: its target is known.
    const std::string fitting(cutPiece.size() - piece("f", ".tmp").size(), 'f');
    const std::string wholePiece = piece(fitting, ".tmp");
    ASSERT_EQ(std::make_pair(fitting, '-'), KeptOf(wholePiece, ".tmp"));
    const std::string a = piece("a", ".tmp");
    const std::string b = piece("b", ".new");
    const std::string c = piece("c", ".tmp");
    folder.Write("top/sub/" + wholePiece, "piece");
    folder.Write("top/" + a, "piece");
    folder.Write("top/sub/deeper/" + b, "piece");
    folder.Write("top/sub/" + cutPiece, "piece");
    const std::string d = piece("d", ".tmp");
    folder.Write("top/" + c + "/" + d, "inside a folder named like a piece");
    const std::string staging = piece("unzip", ".staging");
    folder.Write("top/" + staging + "/" + piece("g", ".tmp"), "inside a leftover folder");
    folder.Write("top/" + os::TemporaryName("e", ".tmp"), "a running writer's");
    folder.Write("outside/" + piece("f", ".tmp"), "behind a link");
    fs::create_directory_symlink(folder / "outside", folder / "top/link");

    std::vector<std::string> found;
    for (const auto& leftover :
        os::FindLeftoversBelow(folder / "top",
            {{".tmp", os::PieceKind::Partial}, {".new", os::PieceKind::Partial}, {".staging", os::PieceKind::Staging}}))
        found.push_back(
            fs::path(leftover.piece).lexically_relative(folder.Path()).string() + " for " +
            (leftover.target.empty() ? "?" : fs::path(leftover.target).lexically_relative(folder.Path()).string()) +
            " " + std::string(leftover.suffix));
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected{
        "top/" + a + " for top/a .tmp",
        "top/" + c + "/" + d + " for top/" + c + "/d .tmp",
        "top/" + staging + " for top/unzip .staging",
        "top/sub/" + wholePiece + " for top/sub/" + fitting + " .tmp",
        "top/sub/" + cutPiece + " for ? .tmp",
        "top/sub/deeper/" + b + " for top/sub/deeper/b .new",
    };
    std::sort(expected.begin(), expected.end());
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

// A run's piece that stays in a folder is seen at the run's end, though the
// folder took the number of one the run made a piece in and removed before
// (the system gives a freed number out again at once). Run in a child, whose
// pieces are its own.
TEST(PiecesLeftByThisRunTest, APieceInAFolderThatTookARemovedFoldersNumberIsSeen)
{
    TestSupport::TempFolder folder;
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const std::string removed = folder / ("removed" + std::to_string(attempt));
            const std::string kept = folder / ("kept" + std::to_string(attempt));
            if (::mkdir(removed.c_str(), 0700) != 0)
                ::_exit(10);
            struct stat before = {};
            {
                const os::Folder made(::open(removed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                os::TemporaryNameIn(made.Fd(), "a.txt", ".tmp");
                ::fstat(made.Fd(), &before);
            }
            if (::rmdir(removed.c_str()) != 0 || ::mkdir(kept.c_str(), 0700) != 0)
                ::_exit(10);
            const os::Folder made(::open(kept.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat after = {};
            ::fstat(made.Fd(), &after);
            if (after.st_ino != before.st_ino)
                continue;
            if (os::PiecesLeftByThisRun())
                ::_exit(11);
            const std::string piece = os::TemporaryNameIn(made.Fd(), "b.txt", ".tmp");
            ::close(::openat(made.Fd(), piece.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ::_exit(os::PiecesLeftByThisRun() ? 0 : 12);
        }
        ::_exit(13);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 13)
        GTEST_SKIP() << "the file system gave no removed folder's number out again";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10: no folder made, 11: a piece seen before one was made, 12: the "
                                         "piece not seen";
}
}
