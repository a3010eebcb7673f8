#pragma once

#include "Orrin/DateTime.h"
#include "Orrin/Singleton.h"

#include <string>

namespace Orrin
{
// What the running program is: when it started, its file and its arguments.
class ApplicationManager : public Singleton<ApplicationManager, 0x80000000>
{
public:
    std::string GetExecutablePath() const;
    // The current folder of the process, asked at each call.
    std::string GetCurrentPath() const;
    // Local time of creation, to the second.
    const DateTime& GetStartTime() const { return m_startTime; }
    // The arguments after the program name joined with single blanks.
    const std::string& GetArguments() const { return m_arguments; }

private:
    friend class Singleton<ApplicationManager, 0x80000000>;
    // Also parses the command line into the program options.
    ApplicationManager();

    DateTime m_startTime;
    std::u16string m_executablePath;
    std::string m_arguments;
};
}
