/*
 * Appends lines to a log file opened at construction. Every write takes the file's recursive lock,
 * and WriteTimedLine calls WriteLine while still holding it, so WriteLine takes the same lock a
 * second time.
 */
#include "Orrin/File.h"

#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "Orrin/Trace.h"

#include <stdexcept>

namespace Orrin
{
OutputFile::OutputFile(const std::string& path) : m_file(path, std::ios::out | std::ios::app)
{
    if (!m_file.is_open())
    {
        {
            std::lock_guard lock(Trace::GetMutex());
            // The failure is traced under the tracer lock so its two lines stay together, and only
            // then thrown as an invalid argument.
            Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "Cannot open the log file");
            Trace::WriteInfo("  path: %s", path);
        }
        ORRIN_THROW_INVALID_ARGUMENT();
    }
}

std::string OutputFile::FormatTimedLine(const std::tm& localTime, std::string_view text)
{
    const std::string timeOfDay = Format("%02d:%02d:%02d", localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    return Format("[%s] %s", timeOfDay, text);
}

void OutputFile::WriteTimedLine(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    const std::time_t now = std::time(nullptr);
    std::tm localTime{};
    // localtime_r fills the caller's own tm rather than a shared static one.
    if (localtime_r(&now, &localTime) == nullptr)
        throw std::runtime_error("could not convert calendar time to local time");
    WriteLine(FormatTimedLine(localTime, text));
}

void OutputFile::WriteLine(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    m_file << text << '\n';
    m_file.flush();
    ORRIN_CHECK(!m_file.fail());
}
}
