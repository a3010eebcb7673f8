#include "Orrin/Application.h"

#include "Orrin/Exception.h"
#include "Orrin/ProgramOptions.h"
#include "Orrin/TextEncoding.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace Orrin
{
namespace
{
// The process's argv, program name first.
std::vector<std::string> ReadCommandLine()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t begin = 0;
    while (begin < all.size())
    {
        std::size_t end = all.find('\0', begin);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(begin, end - begin));
        begin = end + 1;
    }
    return arguments;
}

std::string ReadExecutablePath()
{
    std::vector<char> buffer(260);
    for (;;)
    {
        const ssize_t size = readlink("/proc/self/exe", buffer.data(), buffer.size());
        ORRIN_CHECK(0 < size);
        if (static_cast<std::size_t>(size) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(size));
        // maybe cut short: ask again with more room
        buffer.resize(buffer.size() * 2);
    }
}
}

ApplicationManager::ApplicationManager()
    : m_startTime(std::chrono::floor<std::chrono::seconds>(DateTime::Now().GetTime())),
      m_executablePath(AnsiToWide(ReadExecutablePath()))
{
    const std::vector<std::string> arguments = ReadCommandLine();
    for (std::size_t i = 1; i < arguments.size(); ++i)
    {
        if (i > 1)
            m_arguments += ' ';
        m_arguments += arguments[i];
    }
    ProgramOptionsManager::Instance().Parse();
}

std::string ApplicationManager::GetExecutablePath() const
{
    return WideToAnsi(m_executablePath);
}

std::string ApplicationManager::GetCurrentPath() const
{
    return std::filesystem::current_path().string();
}

ProgramOptionsManager::ProgramOptionsManager() : m_description(80, 40)
{}

void ProgramOptionsManager::Parse()
{
    std::vector<std::string> arguments = ReadCommandLine();
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    namespace po = boost::program_options;
    try
    {
        po::store(po::command_line_parser(arguments).options(m_description).allow_unregistered().run(), m_values);
        po::notify(m_values);
    }
    catch (const po::error&)
    {
        // The parser refuses some forms ("--name=" without a value) before it
        // asks whether the option is known. No option is registered, so such
        // an argument is as unknown as any other and is skipped too.
    }
}
}
