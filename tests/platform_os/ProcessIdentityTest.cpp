#include "os/ProcessIdentity.h"

#include "TestSupport/EndedProcess.h"
#include "TestSupport/ProgramRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using namespace std::chrono_literals;

// A child running `argv`, ended (SIGKILL) and reaped at the end of the test.
class Child
{
public:
    explicit Child(std::initializer_list<const char*> arguments)
    {
        std::vector<char*> argv;
        for (const char* argument : arguments)
            argv.push_back(const_cast<char*>(argument));
        argv.push_back(nullptr);
        if (TestSupport::SpawnProgram(m_pid, argv[0], argv.data(), environ) != 0)
            m_pid = 0;
    }
    ~Child() { End(); }

    pid_t Pid() const { return m_pid; }

    void End()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// The first child of a process, once it has one.
pid_t FirstChildOf(pid_t parent)
{
    const std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (int i = 0; i < 1000; ++i)
    {
        pid_t child = 0;
        if (std::ifstream(children) >> child)
            return child;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

TEST(ProcessIdentityTest, ThisProcessIsTheOneItsIdNamesNow)
{
    const auto self = os::ThisProcessIdentity();
    ASSERT_TRUE(self);
    EXPECT_EQ(::getpid(), self->pid);
    EXPECT_EQ(self, os::ProcessIdentityOf(::getpid()));
    EXPECT_FALSE(os::RunEnded(*self));
    const auto parent = os::ProcessIdentityOf(::getppid());
    ASSERT_TRUE(parent);
    EXPECT_LE(parent->start, self->start) << "a parent starts first";
    EXPECT_EQ(self->boot, parent->boot);
    EXPECT_FALSE(os::ProcessIdentityOf(0));
}

// A run ends with its process; another process that gets its id later is
// another run.
TEST(ProcessIdentityTest, ARunEndsWithItsProcess)
{
    Child child({"sleep", "60"});
    ASSERT_GT(child.Pid(), 0);
    const auto run = os::ProcessIdentityOf(child.Pid());
    ASSERT_TRUE(run);
    EXPECT_FALSE(os::RunEnded(*run));
    child.End();
    EXPECT_TRUE(os::RunEnded(*run));

    auto earlier = *os::ThisProcessIdentity();
    earlier.start -= 1;
    EXPECT_TRUE(os::RunEnded(earlier)) << "this process's id, held by an earlier run";
}

// A run in a pid namespace below this process's (a sandbox this process
// started) has the same small id as every other run there; it is found among
// the processes this one sees by that id, its namespace and its start, and
// its end is told.
TEST(ProcessIdentityTest, ARunInAPidNamespaceBelowIsFoundThereAndItsEndTold)
{
    if (const auto why = TestSupport::NoPidNamespaces())
        GTEST_SKIP() << *why;
    Child sandbox({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sleep", "60"});
    ASSERT_GT(sandbox.Pid(), 0);
    const pid_t seenHere = FirstChildOf(sandbox.Pid());
    ASSERT_GT(seenHere, 0);
    auto run = os::ProcessIdentityOf(seenHere).value();
    ASSERT_NE(os::ThisProcessIdentity()->pidNamespace, run.pidNamespace);
    run.pid = 1; // the first process of its namespace
    EXPECT_FALSE(os::RunEnded(run));
    auto other = run;
    other.pid = 2;
    EXPECT_TRUE(os::RunEnded(other)) << "no process of that id there";

    sandbox.End();
    for (int i = 0; i < 1000 && os::ProcessIdentityOf(seenHere); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(os::RunEnded(run));
}

// A writer that could not read its own identity names its pieces with its
// process id alone: such a piece is its run's for as long as that process
// lives, and a stopped run's once no process holds the id.
TEST(ProcessIdentityTest, AWriterOfUnknownIdentityEndsOnlyWithItsProcess)
{
    Child child({"sleep", "60"});
    ASSERT_GT(child.Pid(), 0);
    const os::ProcessIdentity unknown{child.Pid()};
    ASSERT_TRUE(unknown.Unknown());
    EXPECT_FALSE(os::RunEnded(unknown));
    EXPECT_EQ(unknown, os::ReadIdentityText(os::IdentityText(unknown))) << "its text reads back";
    child.End();
    EXPECT_TRUE(os::RunEnded(unknown));
}
}
