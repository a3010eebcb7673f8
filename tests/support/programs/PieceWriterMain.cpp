// piece_writer [--stay] [--aside] PATH SUFFIX [[--aside] PATH SUFFIX...]
//
// A run that stops with its pieces left behind: makes beside each PATH the
// piece that a write of PATH with SUFFIX makes (holding the file's name), or
// with --aside sets the file PATH aside with SUFFIX as an unpack does where
// the file system keeps no second names (its place left empty), and ends
// without removing any. With --stay it says "ready" once they are made and
// runs on until it is ended, as a run still writing. Started in a pid
// namespace, its pieces are those of a sandboxed run.
#include "os/ReplacingFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
bool SetAside(const std::filesystem::path& file, const char* suffix)
{
    const os::Folder folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string aside;
    const std::string name = file.filename().string();
    if (!folder || os::SetAsideName(folder.Fd(), name, suffix, aside) != 0 ||
        ::renameat(folder.Fd(), name.c_str(), folder.Fd(), aside.c_str()) != 0)
    {
        std::fprintf(stderr, "piece_writer: cannot set %s aside: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}
}

int main(int argc, char** argv)
{
    int first = 1;
    const bool stay = argc > 1 && std::string(argv[1]) == "--stay";
    first += stay ? 1 : 0;
    int pairs = 0;
    for (int i = first; i < argc; ++i)
    {
        const bool aside = std::string(argv[i]) == "--aside";
        if (aside && ++i >= argc)
            break;
        if (i + 1 >= argc)
        {
            pairs = 0;
            break;
        }
        const std::filesystem::path target = argv[i];
        const char* suffix = argv[++i];
        ++pairs;
        if (aside)
        {
            if (!SetAside(target, suffix))
                return 1;
            continue;
        }
        const std::filesystem::path piece = os::TemporaryBeside(target, suffix);
        if (!(std::ofstream(piece) << target.filename().string()))
        {
            std::fprintf(stderr, "piece_writer: cannot write %s\n", piece.c_str());
            return 1;
        }
    }
    if (pairs == 0)
    {
        std::fprintf(stderr, "usage: piece_writer [--stay] [--aside] PATH SUFFIX [[--aside] PATH SUFFIX...]\n");
        return 2;
    }
    if (stay)
    {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    return 0;
}
