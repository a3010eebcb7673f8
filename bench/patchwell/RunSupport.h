#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// What the benchmarks of whole Patchwell runs share: a program started and
// timed, the test HTTP server as a process of its own, and an installation
// that holds the updater and its configuration.
namespace PatchwellBench
{
// Runs a program in `folder` and returns its wall time. Its stdout and stderr
// go to `output` (discarded by default). With `peakBytes`, its peak resident
// memory: the high-water mark of its own address space, sampled until it ends
// (the spawning process's memory does not count). With `cpuSeconds`, the
// processor time it used, user and system (waits for the disk are none).
double RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
    long* peakBytes = nullptr, const std::filesystem::path& output = "/dev/null", double* cpuSeconds = nullptr);

// The closing line a run wrote to `output`, without its "\n": its last line,
// or the one before the line that says the game could not be started, which
// comes after it in an installation that holds no game.
std::string ClosingLineOf(const std::filesystem::path& output);

// A new empty folder under the system's temporary folder, removed with all it
// holds at the end.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The test HTTP server (http_test_server) serving the folder `root` on a port
// the system picks, ended at the end.
class ServerProcess
{
public:
    explicit ServerProcess(const std::filesystem::path& root);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The address of `folder` of the root, e.g. "http://127.0.0.1:port/patch".
    std::string Url(const std::string& folder) const { return m_base + "/" + folder; }

private:
    pid_t m_pid = 0;
    std::string m_base;
};

// The updater the benchmarks run: the program that PATCHWELL_UNDER_TEST names
// where it is set (another build's, so that one benchmark binary measures two
// updaters), else this build's.
std::string PatchwellUnderTest();

// Makes `folder` an installation of the updater under test (its folders too) whose
// "Patchwell.ccfg" names the patch server `path` and the list `listName`. It
// holds no game: a run ends with the restart error, after the swap and the
// check that the installation is whole.
void MakeInstallation(const std::filesystem::path& folder, const std::string& path, const std::string& listName);

// Rewrites the configuration of the installation `folder` for `path` and `listName`.
void Configure(const std::filesystem::path& folder, const std::string& path, const std::string& listName);
}
