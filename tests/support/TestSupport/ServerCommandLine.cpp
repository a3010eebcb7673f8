/*
 * Registers named options, each as a name and a closure that converts the text after it and stores
 * it through a reference the caller keeps, then walks argv once, pairing every known name with the
 * argument that follows it. Parse returns nullopt to go on, or an exit code: 0 after printing the
 * usage for --help or -h, and 2 through Wrong for any refused argument. Fail and WritePortFile
 * report run-time errors in the same "<program>: " form, with 1.
 */
#include "TestSupport/ServerCommandLine.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace TestSupport
{
namespace
{
// from_chars must consume the whole text, so an empty text, a trailing suffix such as "12x", a
// leading '+' or space, or a value outside min..max sets problem and leaves value untouched; for
// Whole(name, 1, 65535, v), "70000" gives "\"70000\" is no number from 1 to 65535".
template <typename Number>
bool ParseNumber(const std::string& text, Number min, Number max, Number& value, std::string& problem)
{
    Number parsed{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    if (text.empty() || error != std::errc() || stop != end || parsed < min || parsed > max)
    {
        std::ostringstream range;
        range << min << " to " << max;
        problem = "\"" + text + "\" is no number from " + range.str();
        return false;
    }
    value = parsed;
    return true;
}
}

ServerCommandLine::ServerCommandLine(std::string program, std::string usage)
    : m_program(std::move(program)), m_usage(std::move(usage))
{}

void ServerCommandLine::Text(const std::string& name, std::string& value)
{
    // The closure holds a reference to value, so the caller's variable must outlive Parse.
    m_options.push_back({name, [&value](const std::string& text, std::string&) {
                             value = text;
                             return true;
                         }});
}

void ServerCommandLine::Whole(const std::string& name, long long min, long long max, long long& value)
{
    // min and max are copied into the closure; only value is held by reference.
    m_options.push_back({name, [&value, min, max](const std::string& text, std::string& problem) {
                             return ParseNumber(text, min, max, value, problem);
                         }});
}

void ServerCommandLine::Decimal(const std::string& name, double min, double max, double& value)
{
    m_options.push_back({name, [&value, min, max](const std::string& text, std::string& problem) {
                             return ParseNumber(text, min, max, value, problem);
                         }});
}

int ServerCommandLine::Wrong(const std::string& problem) const
{
    std::cerr << m_program << ": " << problem << '\n' << m_usage << std::endl;
    return 2;
}

std::optional<int> ServerCommandLine::Parse(int argc, char** argv) const
{
    auto wrong = [this](const std::string& problem) { return Wrong(problem); };
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // Help is answered where it is met: values before it are already stored and arguments
        // after it are never checked.
        if (argument == "--help" || argument == "-h")
        {
            std::cout << m_usage << '\n';
            return 0;
        }
        const Option* option = nullptr;
        // The loop does not stop at a match, so a name registered twice takes its later
        // registration.
        for (const auto& candidate : m_options)
            if (argument == candidate.name)
                option = &candidate;
        if (!option)
            return wrong("unknown argument \"" + argument + "\"");
        // A known name as the last argument has no value; otherwise ++i below consumes the value
        // so the loop skips it.
        if (i + 1 >= argc)
            return wrong(argument + " needs a value");
        std::string problem;
        if (!option->take(argv[++i], problem))
            return wrong(argument + ": " + problem);
    }
    return std::nullopt;
}

int ServerCommandLine::Fail(const std::string& message) const
{
    std::cerr << m_program << ": " << message << std::endl;
    return 1;
}

bool ServerCommandLine::WritePortFile(const std::string& path, const std::string& text) const
{
    // An empty path means no port file was asked for, which counts as success.
    if (path.empty())
        return true;
    // errno is cleared first, so a stream failure without a system error reads "write failed"
    // rather than an older error.
    errno = 0;
    std::ofstream file(path, std::ios::binary);
    if (file)
        file << text << std::flush;
    // Checked after the flush, so a failed write is caught as well as a failed open.
    if (file)
        return true;
    const int error = errno;
    Fail("cannot write the port file " + path + ": " + (error ? std::strerror(error) : "write failed"));
    return false;
}
}
