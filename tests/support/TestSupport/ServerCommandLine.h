#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport
{
// The command line of a test server program: "--<name> <value>" options and
// "--help". A wrong one (an unknown option, a missing value, a number out of
// range or with text after it) is named on standard error with the usage line
// and ends the program with 2; "--help" prints the usage on standard output
// and ends it with 0.
class ServerCommandLine
{
public:
    // `program` prefixes the messages; `usage` is the whole usage line.
    ServerCommandLine(std::string program, std::string usage);

    void Text(const std::string& name, std::string& value);
    // A whole number from `min` to `max`.
    void Whole(const std::string& name, long long min, long long max, long long& value);
    // A decimal number from `min` to `max`.
    void Decimal(const std::string& name, double min, double max, double& value);

    // Reads the arguments into the values; nullopt to go on, else the exit code.
    std::optional<int> Parse(int argc, char** argv) const;

    // The problem and the usage line on standard error; returns 2 for the caller to end with.
    int Wrong(const std::string& problem) const;
    // "<program>: <message>" on standard error; returns 1 for the caller to end with.
    int Fail(const std::string& message) const;

    // Writes `text` to the file named by the option "--port-file" (nothing
    // when it is empty); false after Fail has named the file and the reason,
    // so that a caller waiting for the file is not left waiting in silence.
    bool WritePortFile(const std::string& path, const std::string& text) const;

private:
    struct Option
    {
        std::string name;
        // Takes the value; false with `problem` set when it is refused.
        std::function<bool(const std::string& value, std::string& problem)> take;
    };

    std::string m_program;
    std::string m_usage;
    std::vector<Option> m_options;
};
}
