#pragma once

#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace Orrin
{
// A log file that several handles and threads may share; each line is written
// whole under the file's lock and flushed at once.
class OutputFile
{
public:
    // Opens the file for appending; "Invalid argument" when it cannot be opened.
    explicit OutputFile(const std::string& path);

    // "[HH:MM:SS] text" with the local time of day.
    void WriteTimedLine(std::string_view text);
    // The text and a line end; a failed stream throws.
    void WriteLine(std::string_view text);

    // The timed line for a given local time; WriteTimedLine uses the clock's.
    static std::string FormatTimedLine(const std::tm& localTime, std::string_view text);

private:
    std::ofstream m_file;
    std::recursive_mutex m_mutex;
};
}
