// Prints what the application manager knows of this process, one item a line,
// for the tests that start it with chosen arguments.
#include "Orrin/Application.h"
#include "Orrin/ProgramOptions.h"

#include <cstdio>

int main()
{
    const Orrin::ApplicationManager& application = Orrin::ApplicationManager::Instance();
    std::printf("arguments=[%s]\n", application.GetArguments().c_str());
    std::printf("executable=%s\n", application.GetExecutablePath().c_str());
    std::printf("current=%s\n", application.GetCurrentPath().c_str());
    std::printf("values=%zu\n", Orrin::ProgramOptionsManager::Instance().GetValues().size());
    return 0;
}
