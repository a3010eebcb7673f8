#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace Orrin
{
// The one exception type of own code: where it was thrown and why.
// Throw sites use the ORRIN_* macros below so that line, file and function
// are always their own.
class Exception : public std::exception
{
public:
    Exception(std::int32_t line, std::string_view file, std::string_view function, std::string_view message);

    // "File: %s, Line: %d, What: %s"
    const char* what() const noexcept override;

    std::int32_t GetLine() const { return m_line; }
    const std::string& GetFile() const { return m_file; }
    const std::string& GetFunction() const { return m_function; }
    const std::string& GetMessage() const { return m_message; }

private:
    std::int32_t m_line;
    std::string m_file;
    std::string m_function;
    std::string m_message;
    std::string m_what;
};

namespace Detail
{
// The qualified function name ("Orrin::IpAddress::InitFromString") cut out of
// the compiler's full signature: no return type, parameters or template
// arguments list. A lambda answers with the function that encloses it.
constexpr std::string_view FunctionName(std::string_view pretty)
{
    if (auto with = pretty.find(" [with "); with != std::string_view::npos)
        pretty = pretty.substr(0, with);
    while (!pretty.empty() && pretty.back() == '>')
    {
        auto lambda = pretty.rfind("::<lambda(");
        if (lambda == std::string_view::npos)
            break;
        pretty = pretty.substr(0, lambda);
    }
    if (auto close = pretty.rfind(')'); close != std::string_view::npos)
    {
        int depth = 0;
        for (std::size_t i = close + 1; i-- > 0;)
        {
            if (pretty[i] == ')')
                ++depth;
            else if (pretty[i] == '(' && --depth == 0)
            {
                pretty = pretty.substr(0, i);
                break;
            }
        }
    }
    int depth = 0;
    for (std::size_t i = pretty.size(); i-- > 0;)
    {
        if (pretty[i] == '>')
            ++depth;
        else if (pretty[i] == '<')
            --depth;
        else if (pretty[i] == ' ' && depth == 0)
            return pretty.substr(i + 1);
    }
    return pretty;
}
}
}

// The qualified name of the enclosing function.
#define ORRIN_FUNCTION (::Orrin::Detail::FunctionName(__PRETTY_FUNCTION__))

#define ORRIN_THROW(message) throw ::Orrin::Exception(__LINE__, __FILE__, ORRIN_FUNCTION, (message))

// A precondition or bounds condition; always evaluated.
#define ORRIN_CHECK(condition)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            ORRIN_THROW("Check failed \"" #condition "\"");                                                            \
    } while (false)

// An internal state that must hold; always evaluated.
#define ORRIN_ASSERT(condition)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            ORRIN_THROW("Assertion failed \"" #condition "\"");                                                        \
    } while (false)

#define ORRIN_THROW_INVALID_ARGUMENT() ORRIN_THROW("Invalid argument")
#define ORRIN_THROW_INVALID_OPERATION() ORRIN_THROW("Invalid operation")
#define ORRIN_THROW_NOT_REACHED() ORRIN_THROW("Not reached")
#define ORRIN_THROW_NOT_IMPLEMENTED() ORRIN_THROW("Not implemented")
