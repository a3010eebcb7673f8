/*
 * Checks the os process helpers against what the kernel itself shows: image paths, parent id,
 * session ids, ignored signals, reaping, the creation mask, the open-file limit and whether a
 * process still runs. Children are `/bin/sh -c` scripts that report through a marker file, and
 * most tests poll for it up to 500 times at 10 ms, so about 5 s. The `StartCheckTest` fixture
 * makes runnable files in a temporary folder. Its cases check that `CheckStartable` predicts the
 * errno `StartProcess` then fails with, together with a reason that names the file at fault.
 */
#include "os/Process.h"

#include "TestSupport/OpenFileLimit.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
TEST(ProcessTest, OwnAndParentImages)
{
    auto self = os::GetExecutablePath();
    // The expected name is this test binary's own file name, so the check holds only when run as
    // `platform_os_tests`.
    EXPECT_EQ("platform_os_tests", std::filesystem::path(self).filename());
    // Looking up our own pid must give the same path as asking for the executable path directly.
    EXPECT_EQ(self, os::GetProcessImagePath(getpid()));
    EXPECT_EQ(getppid(), os::GetParentProcessId());
    EXPECT_FALSE(os::GetProcessImagePath(getppid()).empty());
}

TEST(ProcessTest, UnknownProcessHasNoImage)
{
    EXPECT_EQ("", os::GetProcessImagePath(0));
    EXPECT_EQ("", os::GetProcessImagePath(-1));
    // A pid far above any in use, so no process can have it.
    EXPECT_EQ("", os::GetProcessImagePath(0x3FFFFFFF));
}

TEST(ProcessTest, StartedProgramRunsWithItsArguments)
{
    auto marker = std::filesystem::path(::testing::TempDir()) / "os-process-test-marker";
    std::filesystem::remove(marker);
    // With `-c`, "sh" becomes `$0`, "a b" becomes `$1` and the marker path `$2`. The script writes
    // `$1` quoted, so the file holds "a b" only if the blank reached the child inside one
    // argument.
    auto child = os::StartProcess("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a b", marker.string()});
    ASSERT_TRUE(child.has_value());
    std::error_code ignored;
    // The poll waits for exactly 3 bytes, the length of "a b". While the file is missing,
    // `file_size` reports an error value rather than 3, so the loop keeps waiting.
    for (int i = 0; i < 500 && std::filesystem::file_size(marker, ignored) != 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    EXPECT_EQ("a b", std::string((std::istreambuf_iterator<char>(in)), {}));
    std::filesystem::remove(marker);
}

TEST(ProcessTest, FailedStartGivesItsErrno)
{
    TestSupport::TempFolder folder;
    folder.Write("not-executable", "#!/bin/sh\n");
    struct Case
    {
        std::string program;
        int error;
    };
    const Case cases[] = {
        {"/nonexistent/program", ENOENT},
        {folder.Path(), EACCES},
        {folder / "not-executable", EACCES},
    };
    for (const auto& c : cases)
    {
        pid_t child = -1;
        // The overload taking a pid reference returns the errno of the failed start. The overload
        // without one gives an empty optional instead.
        EXPECT_EQ(c.error, os::StartProcess(c.program, {}, child)) << c.program;
        EXPECT_FALSE(os::StartProcess(c.program, {}).has_value()) << c.program;
    }
}

// The child's set of ignored signals, as /proc shows it.
unsigned long long IgnoredSignalsOfChild(const std::filesystem::path& marker)
{
    std::filesystem::remove(marker);
    // Writing to "$1.tmp" and renaming it means the marker appears only when complete, so polling
    // on existence never reads a half-written line.
    const char* script = "grep SigIgn /proc/self/status > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
    auto child = os::StartProcess("/bin/sh", {"-c", script, "sh", marker.string()});
    EXPECT_TRUE(child.has_value());
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    std::string label, mask;
    in >> label >> mask;
    // If the child never wrote, the mask falls back to all bits set, so every signal reads as
    // ignored and the test fails rather than passing by default.
    return std::stoull(mask.empty() ? "ffffffffffffffff" : mask, nullptr, 16);
}

TEST(ProcessTest, SignalsThisProcessIgnoresAreBackToDefaultInTheChild)
{
    TestSupport::TempFolder folder;
    struct sigaction ignore
    {
    }, previous[4]{};
    ignore.sa_handler = SIG_IGN;
    const int signals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP};
    // Each signal is ignored here, and its old action is kept so it can be put back.
    for (int i = 0; i < 4; ++i)
        sigaction(signals[i], &ignore, &previous[i]);
    const auto ignored = IgnoredSignalsOfChild(folder / "status");
    // The actions are restored before any expectation runs, so a failure cannot leave this process
    // ignoring SIGINT or SIGTERM.
    for (int i = 0; i < 4; ++i)
        sigaction(signals[i], &previous[i], nullptr);
    for (int signal : signals)
        EXPECT_EQ(0u, ignored & (1ull << (signal - 1))) << "signal " << signal;
}

// The session a child started in leads, and its own process id, as it
// tells them: none when it did not tell.
std::optional<std::pair<pid_t, pid_t>> SessionOfChild(const std::filesystem::path& marker, os::Session session)
{
    // `m` saves the marker path because `set --` replaces the positional parameters with the
    // fields of `/proc/$$/stat`. Field 6 of those is the session id, and `$$` is the shell's own
    // pid.
    const char* script = "m=$1; set -- $(cat /proc/$$/stat); echo \"$6 $$\" > \"$m.tmp\" && mv \"$m.tmp\" \"$m\"";
    pid_t child = 0;
    EXPECT_EQ(0, os::StartProcess("/bin/sh", {"-c", script, "sh", marker.string()}, child, session));
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    pid_t leader = 0;
    pid_t self = 0;
    // Gives nullopt when the marker never appeared within the poll or its two numbers did not
    // parse.
    if (!(in >> leader >> self))
        return std::nullopt;
    return std::pair{leader, self};
}

// A program this one hands over to leads a session of its own, so that the
// terminal this process may take with it when it ends hangs up nothing of
// it; any other stays in this process's session.
TEST(ProcessTest, AProgramStartedInASessionOfItsOwnLeadsIt)
{
    TestSupport::TempFolder folder;
    const auto own = SessionOfChild(folder / "own", os::Session::Own);
    ASSERT_TRUE(own);
    // In its own session, the child's session id equals its own pid, which means it leads the
    // session.
    EXPECT_EQ(own->second, own->first);
    const auto shared = SessionOfChild(folder / "shared", os::Session::Shared);
    ASSERT_TRUE(shared);
    // A shared session is the one this test process is in.
    EXPECT_EQ(::getsid(0), shared->first);
    // A test run by the suite leads no session with a terminal, and the
    // program stays in its session (the hand-over tests start the updater
    // as the leader of one).
    const auto where = SessionOfChild(folder / "where", os::Session::OwnWhereLeadingATerminal);
    ASSERT_TRUE(where);
    // Whether the child gets a session of its own depends on whether this process leads a session
    // with a terminal, so the expected leader follows that.
    EXPECT_EQ(os::LeadsASessionWithATerminal() ? where->second : ::getsid(0), where->first);
}

TEST(ProcessTest, EndedChildIsReapedWithoutAnyoneWaiting)
{
    auto child = os::StartProcess("/bin/true", {});
    ASSERT_TRUE(child.has_value());
    // A zombie keeps its /proc entry until it is reaped.
    const auto entry = "/proc/" + std::to_string(*child);
    // The test never waits for the child itself. The `/proc` entry vanishing therefore shows that
    // something set up by `StartProcess` reaped it.
    for (int i = 0; i < 500 && std::filesystem::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(ProcessTest, CurrentFolder)
{
    EXPECT_EQ(std::filesystem::current_path().string(), os::GetCurrentFolder());
}

TEST(ProcessTest, TheFileCreationMaskIsReadAsSetAndStaysSet)
{
    // `umask` sets 027 and returns the previous mask. Restoring it afterwards returns the mask in
    // force, which must still be 027, showing that reading did not change it.
    const mode_t saved = ::umask(027);
    const auto mask = os::GetFileCreationMask();
    const mode_t after = ::umask(saved);
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(027u, *mask);
    EXPECT_EQ(027u, after);
}

// Room is made within the hard limit on top of the files open and the room
// other holders keep, where the system's soft limit is low; room past the
// hard limit is not granted and changes nothing.
TEST(ProcessTest, RoomForOpenFilesIsMadeWithinTheHardLimit)
{
    const TestSupport::LowOpenFileLimit low(10);
    // The descriptors already open count against the limit, so they are part of the room to check.
    const std::size_t open = TestSupport::OpenFileCount();
    {
        const os::OpenFileRoom first(300);
        ASSERT_TRUE(first.Granted());
        const os::OpenFileRoom second(300);
        ASSERT_TRUE(second.Granted());
        // With two rooms of 300 granted, the soft limit must cover both on top of what was open.
        // The second request must not have replaced the first's room.
        EXPECT_LE(open + 600, TestSupport::SoftOpenFileLimit()) << "the first one's room is kept beside";
        std::vector<int> opened;
        for (int i = 0; i < 600; ++i)
            opened.push_back(::open("/", O_PATH | O_CLOEXEC));
        EXPECT_EQ(0, std::count(opened.begin(), opened.end(), -1)) << "room granted is there";
        for (const int fd : opened)
            if (fd >= 0)
                ::close(fd);
    }
    rlimit limit = {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    // An unlimited hard limit gives nothing to exceed.
    if (limit.rlim_max == RLIM_INFINITY)
        GTEST_SKIP() << "no hard limit on open files here";
    const rlim_t soft = TestSupport::SoftOpenFileLimit();
    // Asking for the whole hard limit on top of the files already open goes past it, so the
    // request is refused and the soft limit must be left as it was.
    const os::OpenFileRoom tooMuch(limit.rlim_max);
    EXPECT_FALSE(tooMuch.Granted());
    EXPECT_EQ(soft, TestSupport::SoftOpenFileLimit());
}

TEST(ProcessTest, AProcessThatEndedNoLongerRuns)
{
    EXPECT_TRUE(os::ProcessMayRun(getpid()));
    // Pid 1 always exists, while pid 0 names no process.
    EXPECT_TRUE(os::ProcessMayRun(1));
    EXPECT_FALSE(os::ProcessMayRun(0));
    auto child = os::StartProcess("/bin/true", {});
    ASSERT_TRUE(child.has_value());
    for (int i = 0; i < 500 && os::ProcessMayRun(*child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(os::ProcessMayRun(*child));
}

// What a start needs, told before the start: the check gives the errno the
// start itself then fails with, and a reason that names the file at fault.
class StartCheckTest : public ::testing::Test
{
protected:
    // A file of this content that may be run.
    std::string Program(const std::string& name, const std::string& content) const
    {
        folder.Write(name, content);
        // Sets the mode to owner read, write and execute only, 0700, whatever mode the written
        // file had.
        std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
        return folder / name;
    }

    // A chain of scripts, each the interpreter of the next, the first run by
    // /bin/sh; the last one's path.
    std::string Chain(int scripts) const
    {
        std::string interpreter = "/bin/sh";
        // Script i names the previous one as its interpreter. For example, Chain(4) makes chain0
        // (run by /bin/sh) through chain3 and returns chain3's path, a chain of four scripts.
        for (int i = 0; i < scripts; ++i)
            interpreter = Program("chain" + std::to_string(i), "#!" + interpreter + "\nexit 0\n");
        return interpreter;
    }

    TestSupport::TempFolder folder;
};

// This test program's bytes, and where the name of its program loader lies in them.
struct OwnImage
{
    std::string bytes;
    std::string loader;
    std::size_t loaderOffset = 0;
};

OwnImage ReadOwnImage()
{
    OwnImage image;
    std::ifstream in(os::GetExecutablePath(), std::ios::binary);
    image.bytes.assign(std::istreambuf_iterator<char>(in), {});
    Elf64_Ehdr header{};
    // The header is read as 64-bit regardless of the file.
    // `WhatTheSystemCannotStartIsToldBeforeTheStart` checks the class before using anything taken
    // from it.
    std::memcpy(&header, image.bytes.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr program{};
        std::memcpy(&program, image.bytes.data() + header.e_phoff + i * sizeof program, sizeof program);
        if (program.p_type == PT_INTERP)
        {
            // The `PT_INTERP` segment holds a NUL-terminated path, so `c_str()` from its offset
            // yields the loader's name.
            image.loader = image.bytes.c_str() + program.p_offset;
            image.loaderOffset = program.p_offset;
        }
    }
    return image;
}

TEST_F(StartCheckTest, ProgramsTheSystemRunsPass)
{
    struct Case
    {
        const char* what;
        std::string program;
    };
    const Case cases[] = {
        {"this test program", os::GetExecutablePath()},
        {"a script", Program("script", "#!/bin/sh\nexit 0\n")},
        {"blanks and an argument after \"#!\"", Program("blanks", "#! \t/bin/sh -e\nexit 0\n")},
        {"a \"#!\" line without a line end", Program("unended", "#!/bin/sh")},
        {"four scripts in a chain", Chain(4)},
        {"an interpreter named from the current folder", Program("relative", "#!script\nexit 0\n")},
    };
    const auto current = std::filesystem::current_path();
    // A relative interpreter such as "#!script" is resolved against the current folder, so the
    // check runs from inside the temporary folder. The old folder is restored afterwards.
    std::filesystem::current_path(folder.Path());
    for (const auto& c : cases)
    {
        const os::StartCheck checked = os::CheckStartable(c.program);
        EXPECT_TRUE(checked) << c.what << ": " << checked.reason;
        EXPECT_EQ(0, checked.error) << c.what;
    }
    std::filesystem::current_path(current);
}

TEST_F(StartCheckTest, WhatTheSystemCannotStartIsToldBeforeTheStart)
{
    const OwnImage own = ReadOwnImage();
    // The altered copies below rewrite fields at 64-bit ELF offsets and the loader's last byte, so
    // they need such an image and a loader name of at least two bytes.
    if (own.bytes.compare(0, SELFMAG, ELFMAG) != 0 || own.bytes[EI_CLASS] != ELFCLASS64 || own.loader.size() < 2)
        GTEST_SKIP() << "the changed copies below are made of a 64-bit ELF test program with a program loader";
    Elf64_Half ownMachine = 0;
    std::memcpy(&ownMachine, own.bytes.data() + offsetof(Elf64_Ehdr, e_machine), sizeof ownMachine);
    std::string otherMachine = own.bytes;
    // Whichever of the two machines this image is for, the copy names the other one.
    const Elf64_Half machine = ownMachine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    std::memcpy(otherMachine.data() + offsetof(Elf64_Ehdr, e_machine), &machine, sizeof machine);
    std::string missingLoader = own.bytes;
    // Only the loader name's last byte changes, to 'X', so every offset stays valid. For example,
    // a name ending ".2" would end ".X" and name a missing file.
    missingLoader[own.loaderOffset + own.loader.size() - 1] = 'X';
    const std::string loader = own.loader.substr(0, own.loader.size() - 1) + "X";

    std::string random(4096, '\0');
    // A fixed seed makes the same random bytes on every run.
    std::mt19937 bytes(67);
    for (char& c : random)
        c = static_cast<char>(bytes());
    random[0] = 'x'; // neither "#!" nor an ELF image, whatever the seed gives
    folder.Write("not-run", "#!/bin/sh\n");
    folder.Write("folder/file", "");
    const std::string notRun = folder / "not-run";
    const std::string aFolder = folder / "folder";

    struct Case
    {
        const char* what;
        std::string program;
        int error;
        std::string reason;
        // Whether the start fails with the same errno on every kernel this may run on.
        bool startAgrees = true;
    };
    // `startAgrees` is false for the over-long line, the five-script chain and the cut-short
    // image, where the errno of a real start differs between kernels. Their start is not compared.
    const Case cases[] = {
        {"a missing file", folder / "missing", ENOENT, "it is missing"},
        {"a folder", aFolder, EACCES, "it is a folder"},
        {"a file that may not be run", notRun, EACCES, "it may not be run"},
        {"an empty file", Program("empty", ""), ENOEXEC, "it is empty"},
        {"random bytes", Program("random", random), ENOEXEC,
            "it is no program the system runs (neither an ELF image nor a \"#!\" line)"},
        {"a missing interpreter", Program("missing-interpreter", "#!/nonexistent/sh\necho started\n"), ENOENT,
            "its interpreter /nonexistent/sh is missing"},
        {"an interpreter that may not be run", Program("interpreter-not-run", "#!" + notRun + "\n"), EACCES,
            "its interpreter " + notRun + " cannot be started: it may not be run"},
        {"an interpreter that is a folder", Program("interpreter-folder", "#!" + aFolder + "\n"), EACCES,
            "its interpreter " + aFolder + " cannot be started: it is a folder"},
        {"a line ending in a carriage return", Program("crlf", "#!/bin/sh\r\necho started\r\n"), ENOENT,
            "its interpreter /bin/sh\r (its line ends in a carriage return) is missing"},
        {"a \"#!\" line naming nothing", Program("nothing", "#!  \nexit 0\n"), ENOEXEC,
            "its \"#!\" line names no interpreter"},
        {"an interpreter's name past what the system reads", Program("long", "#!/" + std::string(300, 'n')), ENOEXEC,
            "its \"#!\" line is too long", false},
        {"five scripts in a chain", Chain(5), ELOOP,
            "its interpreter " + (folder / "chain3") + " cannot be started: its interpreter " + (folder / "chain2") +
                " cannot be started: its interpreter " + (folder / "chain1") + " cannot be started: its interpreter " +
                (folder / "chain0") +
                " cannot be started: it is one script more than the 4 in a chain the system follows",
            false},
        {"an ELF image for another machine", Program("other-machine", otherMachine), ENOEXEC,
            "it is an ELF image for another machine"},
        {"an ELF image cut short", Program("cut-short", own.bytes.substr(0, 100)), ENOEXEC,
            "it is a damaged ELF image (its program headers are not there)", false},
        {"an ELF image whose program loader is missing", Program("missing-loader", missingLoader), ENOENT,
            "its program loader " + loader + " is missing"},
    };
    for (const auto& c : cases)
    {
        const os::StartCheck checked = os::CheckStartable(c.program);
        EXPECT_FALSE(checked) << c.what;
        EXPECT_EQ(c.error, checked.error) << c.what << ": " << checked.reason;
        EXPECT_EQ(c.reason, checked.reason) << c.what;
        pid_t child = 0;
        // Only cases whose errno is the same on every kernel are also started for real, confirming
        // the check predicts the start.
        if (c.startAgrees)
        {
            EXPECT_EQ(c.error, os::StartProcess(c.program, {}, child)) << c.what;
        }
    }
}

// A file that may be run but not read is taken as one that starts: nothing
// more can be told of it.
TEST_F(StartCheckTest, AProgramThatMayBeRunButNotReadPasses)
{
    const std::string program = Program("run-only", "");
    std::filesystem::permissions(program, std::filesystem::perms::owner_exec);
    // A process that can read the file anyway, despite the execute-only mode, cannot test the
    // unreadable case.
    if (std::ifstream(program).is_open())
        GTEST_SKIP() << "this process reads whatever the permissions say";
    EXPECT_TRUE(os::CheckStartable(program));
}
}
