#include "os/Process.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace os
{
namespace
{
std::string ReadLink(const std::string& link)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink(link, error);
    return error ? std::string() : target.string();
}

// Reaps the children this process started. Its thread sleeps while no child
// is left to reap, and is joined when the process ends.
class ChildReaper
{
public:
    static ChildReaper& Instance()
    {
        static ChildReaper reaper;
        return reaper;
    }

    ~ChildReaper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Add(pid_t child)
    {
        std::lock_guard lock(m_mutex);
        m_children.push_back(child);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        m_wake.notify_all();
    }

private:
    ChildReaper() = default;

    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping)
        {
            std::erase_if(m_children, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; });
            if (m_children.empty())
                m_wake.wait(lock, [this] { return m_stopping || !m_children.empty(); });
            else
                m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<pid_t> m_children;
    bool m_stopping = false;
    std::thread m_thread;
};
}

std::string GetExecutablePath()
{
    return ReadLink("/proc/self/exe");
}

pid_t GetParentProcessId()
{
    // The field after the parenthesised command name is the state, then the parent id.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2)
        return 0;
    return static_cast<pid_t>(parent);
}

std::string GetProcessImagePath(pid_t process)
{
    if (process <= 0)
        return {};
    return ReadLink("/proc/" + std::to_string(process) + "/exe");
}

int StartProcess(const std::string& program, const std::vector<std::string>& arguments, pid_t& child)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // An ignored signal stays ignored across exec; the child starts as a fresh program would.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    child = 0;
    // The child writes to the outputs it inherits after what this process printed.
    std::fflush(nullptr);
    const int error = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return error;
    ChildReaper::Instance().Add(child);
    return 0;
}

std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    pid_t child = 0;
    if (StartProcess(program, arguments, child) != 0)
        return std::nullopt;
    return child;
}

std::string GetCurrentFolder()
{
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

std::optional<mode_t> GetFileCreationMask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        unsigned mask = 0;
        if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1)
            return static_cast<mode_t>(mask & 0777);
    }
    return std::nullopt;
}

bool ProcessMayRun(pid_t process)
{
    return process > 0 && (::kill(process, 0) == 0 || errno != ESRCH);
}
}
