// Tells what the launch check says about the process that started it.
//   launch_probe <file>           writes "same" or "other" to the file
//   launch_probe --spawn <file>   starts itself with <file> and waits for it
#include "Quorvel/LaunchCheck.h"

#include "os/Process.h"

#include <cstring>
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--spawn") == 0)
    {
        auto child = os::StartProcess(os::GetExecutablePath(), {argv[2]});
        if (!child)
            return 1;
        // The process helper reaps its children itself; wait for the file instead.
        for (int i = 0; i < 500; ++i)
        {
            if (std::ifstream(argv[2]).peek() != std::ifstream::traits_type::eof())
                return 0;
            usleep(10000);
        }
        return 1;
    }
    if (argc != 2)
        return 2;
    std::ofstream(argv[1]) << (Quorvel::IsStartedBySameImage() ? "same" : "other");
    return 0;
}
