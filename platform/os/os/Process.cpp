#include "os/Process.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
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

std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    // Nobody waits for the child; reaping it here keeps it from staying behind
    // as a zombie while this process lives on.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return child;
}

std::string GetCurrentFolder()
{
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}
}
