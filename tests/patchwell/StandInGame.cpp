// Stands in for `game` in the updater's tests: each start appends one line to
// "launches.txt" beside the executable: the current folder, a tab and the
// arguments separated by blanks. Started with "--stay" it then runs until it
// is ended, like a game that is being played. Where STANDIN_GAME_HOLD names a
// file, it first waits for that file (two minutes at most), so that a test
// can end what started it, or take its terminal, before it records its start.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

// No leak check at the end: this program holds none of the system's code, so
// the check could find nothing of it, and in a sanitized build it cost three
// times what the rest of a start does (some 3,000 page faults), at each of
// the hundreds of starts the updater's tests make.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}

int main(int argc, char** argv)
{
    if (const char* hold = std::getenv("STANDIN_GAME_HOLD"))
        for (int waited = 0; waited < 12000 && !std::filesystem::exists(hold); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::string line = std::filesystem::current_path().string() + "\t";
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    {
        std::ofstream(self.parent_path() / "launches.txt", std::ios::app) << line << "\n";
    }
    if (argc > 1 && std::string(argv[1]) == "--stay")
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}
