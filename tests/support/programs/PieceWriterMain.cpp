// piece_writer PATH SUFFIX [PATH SUFFIX...]
//
// A run that stops with its pieces left behind: makes beside each PATH the
// piece that a write of PATH with SUFFIX makes (holding the file's name), and
// ends without removing any. Started in a pid namespace, its pieces are
// those of a sandboxed run.
#include "os/ReplacingFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0)
    {
        std::fprintf(stderr, "usage: piece_writer PATH SUFFIX [PATH SUFFIX...]\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::filesystem::path target = argv[i];
        const std::filesystem::path piece = os::TemporaryBeside(target, argv[i + 1]);
        if (!(std::ofstream(piece) << target.filename().string()))
        {
            std::fprintf(stderr, "piece_writer: cannot write %s\n", piece.c_str());
            return 1;
        }
    }
    return 0;
}
