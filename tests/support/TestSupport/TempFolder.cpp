/*
 * Creates a uniquely named folder with mkdtemp, under the system temporary folder or a given
 * parent, removes it with all it holds on destruction, and writes, reads and lists files by paths
 * relative to it.
 */
#include "TestSupport/TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace TestSupport
{
namespace fs = std::filesystem;

TempFolder::TempFolder() : TempFolder(fs::temp_directory_path().string()) {}

TempFolder::TempFolder(const std::string& parent)
{
    std::string pattern = (fs::path(parent) / "velmora-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // canonical resolves any symlinks in the parent, so Path() gives the real location.
    m_path = fs::canonical(pattern).string();
}

TempFolder::~TempFolder()
{
    // Errors are dropped: a destructor must not throw, and a folder already gone needs no removal.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void TempFolder::Write(const std::string& relative, const std::string& content) const
{
    const fs::path path = fs::path(m_path) / relative;
    // Missing folders on the way are made; the stream is checked only after writing, so a failed
    // open and a failed write both throw.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string TempFolder::Read(const std::string& relative) const
{
    std::ifstream in(fs::path(m_path) / relative, std::ios::binary);
    // A file that cannot be opened reads as the text "<missing>", the same as a file holding
    // exactly that text.
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> TempFolder::Snapshot(const std::string& relative) const
{
    const fs::path folder = fs::path(m_path) / relative;
    std::vector<std::string> entries;
    std::error_code error;
    // Iteration stops at the first error, so a missing folder gives an empty list.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = fs::relative(it->path(), folder).generic_string();
        if (it->is_symlink())
            entries.push_back(name + "->" + fs::read_symlink(it->path(), error).string());
        else if (it->is_directory())
            entries.push_back(name + "/");
        else if (!it->is_regular_file())
            entries.push_back(name + " (special)"); // reading a fifo would wait for a writer
        else
            entries.push_back(name + "=" + Read((fs::path(relative) / name).string()));
    }
    // Sorted so that two snapshots compare equal whatever the directory order; entries read like
    // "a/", "a/b=text" or "l->target".
    std::sort(entries.begin(), entries.end());
    return entries;
}
}
