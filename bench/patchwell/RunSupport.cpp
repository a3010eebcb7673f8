/*
 * Starts programs with posix_spawn and measures or serves through them. RunProgram sends a
 * program's output to a file, runs it in a given folder, and reaps it with wait4. While it waits,
 * it can poll the program's /proc status for peak memory, and it reads processor time from the
 * rusage. ServerProcess starts the test server and waits for it to write its port. TemporaryFolder
 * owns a folder made by mkdtemp. MakeInstallation copies the updater and then calls Configure to
 * write its configuration.
 */
#include "RunSupport.h"

#include "TestSupport/ProgramRun.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PatchwellBench
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
double Seconds(const timeval& time)
{
    // For example, tv_sec 2 and tv_usec 500000 give 2.5 seconds.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}
}

double RunProgram(const std::vector<std::string>& arguments, const fs::path& folder, long* peakBytes,
    const fs::path& output, double* cpuSeconds)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The open of descriptor 1 must come before the dup2 below, so that stderr joins stdout in the
    // same truncated file.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The chdir happens in the child only, so the caller's working folder stays unchanged.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Taken before the spawn, so the wall time includes the program's start.
    const auto start = Clock::now();
    pid_t pid = 0;
    const int error = TestSupport::SpawnProgram(pid, argv[0], argv.data(), environ, &actions);
    // The actions are destroyed before the error check, so a failed spawn releases them too.
    posix_spawn_file_actions_destroy(&actions);
    if (error)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    rusage usage{};
    if (!peakBytes)
        ::wait4(pid, &status, 0, &usage);
    else
    {
        *peakBytes = 0;
        const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
        // WNOHANG returns 0 while the child still runs, so memory is sampled about every 500 µs.
        // VmHWM is in kB, hence the factor of 1024. The max keeps the highest sample, so a later
        // read that lacks the line leaves the result unchanged.
        while (::wait4(pid, &status, WNOHANG, &usage) == 0)
        {
            std::ifstream in(statusFile);
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("VmHWM:"))
                    *peakBytes = std::max(*peakBytes, std::atol(line.c_str() + 6) * 1024);
            ::usleep(500);
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // The rusage is filled by wait4 and covers only the reaped child.
    if (cpuSeconds)
        *cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return wall;
}

std::string ClosingLineOf(const fs::path& output)
{
    std::ifstream in(output);
    std::string closing;
    // Empty lines and lines with the given prefix are skipped, and the last remaining line wins. A
    // missing file or no such line yields "".
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !line.starts_with("Patchwell:遊戲重啟發生錯誤"))
            closing = line;
    return closing;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp rewrites the six X's in place, which is why the buffer is passed and then copied
    // into m_path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(m_path, ignored);
}

ServerProcess::ServerProcess(const fs::path& root)
{
    const std::string portFile = (root.parent_path() / (root.filename().string() + ".port")).string();
    std::vector<char*> argv{const_cast<char*>(HTTP_TEST_SERVER), const_cast<char*>("--root"),
        const_cast<char*>(root.c_str()), const_cast<char*>("--port-file"), const_cast<char*>(portFile.c_str()),
        nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int error = TestSupport::SpawnProgram(m_pid, HTTP_TEST_SERVER, argv.data(), environ, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start the test server");
    std::string port;
    // Up to 1000 tries of 10 ms, about ten seconds. The extraction leaves port empty while the
    // file is missing or unwritten.
    for (int tries = 0; tries < 1000 && port.empty(); ++tries)
    {
        ::usleep(10000);
        std::ifstream(portFile) >> port;
    }
    // A throwing constructor runs no destructor, so the server is ended and reaped here.
    if (port.empty())
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("the test server did not start");
    }
    m_base = "http://127.0.0.1:" + port;
}

ServerProcess::~ServerProcess()
{
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

std::string PatchwellUnderTest()
{
    const char* underTest = std::getenv("PATCHWELL_UNDER_TEST");
    // An unset or empty variable falls back to this build's updater.
    return underTest && *underTest ? underTest : PATCHWELL_EXECUTABLE;
}

void MakeInstallation(const fs::path& folder, const std::string& path, const std::string& listName)
{
    fs::create_directories(folder);
    // overwrite_existing lets an existing folder take a fresh copy.
    fs::copy_file(PatchwellUnderTest(), folder / "Patchwell", fs::copy_options::overwrite_existing);
    Configure(folder, path, listName);
}

void Configure(const fs::path& folder, const std::string& path, const std::string& listName)
{
    // The temporary stream truncates, so each call replaces the whole configuration.
    std::ofstream(folder / "Patchwell.ccfg")
        << "exe=game\ntempdir=download\npath=" << path << "\nversion_check=" << listName << "\n";
}
}
