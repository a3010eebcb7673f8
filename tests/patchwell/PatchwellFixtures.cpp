#include "PatchwellFixtures.h"

#include "TestSupport/ProgramRun.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace PatchwellTest
{
namespace fs = std::filesystem;

Entries EntriesOf(const std::string& text)
{
    Entries entries;
    // The callback runs once per entry; map emplace keeps the first value of a name, so a later
    // line repeating it is ignored.
    Patchwell::ForEachFileListEntry(
        text, [&entries](std::string&& name, std::string&& value) { entries.emplace(std::move(name), std::move(value)); });
    return entries;
}

Patchwell::FileList FileListOf(const Entries& entries)
{
    Patchwell::FileList list;
    for (const auto& [name, value] : entries)
        list.emplace(Patchwell::FilePathOf(name), value);
    return list;
}

Entries EntriesOf(const Patchwell::FileList& list)
{
    Entries entries;
    for (const auto& [name, value] : list)
        entries.emplace("./" + name.Spelling(), value);
    return entries;
}

std::set<Patchwell::InstallName> NamesOf(std::initializer_list<const char*> names)
{
    std::set<Patchwell::InstallName> set;
    for (const char* name : names)
        set.emplace(name);
    return set;
}

std::vector<std::string> SpellingsOf(const std::set<Patchwell::InstallName>& names)
{
    std::vector<std::string> spellings;
    for (const auto& name : names)
        spellings.push_back(name.Spelling());
    return spellings;
}

void WriteFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Checked after writing, so a failed open or short write throws instead of passing unnoticed.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    // A block at a time into room taken once: the tests read the sanitized
    // updater's megabytes after each of hundreds of runs, which a character
    // at a time took most of their time.
    std::string content;
    std::error_code error;
    // Only a hint: if the size cannot be read, the string just grows as blocks arrive.
    if (const auto size = fs::file_size(path, error); !error)
        content.reserve(size);
    char block[1 << 16];
    // The last read comes up short and fails, but its gcount still appends the tail; e.g. 70000
    // bytes arrive as 65536 and then 4464, and the loop ends on a read of zero.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        content.append(block, static_cast<std::size_t>(in.gcount()));
    return content;
}

bool FileHolds(const std::string& path, const std::string& content)
{
    std::error_code error;
    // On error file_size returns -1 as an unsigned size, which `error` also catches; a missing
    // file or different length is rejected without opening it.
    if (fs::file_size(path, error) != content.size() || error)
        return false;
    std::ifstream in(path, std::ios::binary);
    // Compared a block at a time, never read whole: the tests check the
    // sanitized updater's megabytes after each of hundreds of runs, and room
    // for a copy of them is fresh memory each time, which costs far more
    // than the reading on some machines.
    char block[1 << 16];
    std::size_t at = 0;
    while (in.read(block, sizeof block) || in.gcount() > 0)
    {
        const auto got = static_cast<std::size_t>(in.gcount());
        // The first test keeps compare inside `content` should the file have grown since its size
        // was taken.
        if (got > content.size() - at || content.compare(at, got, block, got) != 0)
            return false;
        at += got;
    }
    // eof shows the loop ended at the file's end, not on a read error; `at` catches a file that
    // shrank.
    return in.eof() && at == content.size();
}

namespace
{
// `describe` of each file below `folder`, sorted.
std::vector<std::string> EachFileBelow(
    const std::string& folder, const std::function<std::string(const fs::path& file, std::string relative)>& describe)
{
    std::vector<std::string> files;
    std::error_code error;
    // Any error ends the walk quietly, so a missing folder gives an empty list; dot files are not
    // skipped.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files.push_back(describe(it->path(), fs::relative(it->path(), folder).generic_string()));
    // Sorted so results do not depend on the order the directory yields its entries.
    std::sort(files.begin(), files.end());
    return files;
}
}

std::vector<std::string> FilesBelow(const std::string& folder)
{
    return EachFileBelow(folder, [](const fs::path&, std::string relative) { return relative; });
}

std::vector<std::string> Snapshot(const std::string& folder)
{
    return EachFileBelow(
        folder, [](const fs::path& file, std::string relative) { return relative + "=" + ReadFile(file); });
}

bool RecordingUi::HasStatus(const std::string& text) const
{
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
}

int FaultyFileOperations::Injected(const char* operation, const std::string& from, const std::string& to) const
{
    // With no hook set, every operation runs for real.
    return m_fault ? m_fault(operation, from, to) : 0;
}

int FaultyFileOperations::Rename(const std::string& from, const std::string& to)
{
    if (const int code = Injected("rename", from, to))
        return code;
    return FileOperations::Rename(from, to);
}

int FaultyFileOperations::Move(const std::string& from, const std::string& to)
{
    if (const int code = Injected("move", from, to))
        return code;
    return FileOperations::Move(from, to);
}

int FaultyFileOperations::Delete(const std::string& path)
{
    if (const int code = Injected("delete", path, {}))
        return code;
    return FileOperations::Delete(path);
}

int FaultyFileOperations::SetMode(const std::string& path, unsigned mode)
{
    if (const int code = Injected("mode", path, {}))
        return code;
    return FileOperations::SetMode(path, mode);
}

Patchwell::Standing FaultyFileOperations::StandsAt(const std::string& path)
{
    // A failed look reports nothing of what stands there, only the injected code, and the real
    // look never runs.
    if (const int code = Injected("look", path, {}))
        return {Patchwell::Stands::Unknown, Patchwell::Way::Reached, code};
    return FileOperations::StandsAt(path);
}

int FaultyFileOperations::KeepSecondName(const std::string& from, const std::string& to)
{
    if (const int code = Injected("second name", from, to))
        return code;
    return FileOperations::KeepSecondName(from, to);
}

int FaultyFileOperations::Replace(const std::string& from, const std::string& to)
{
    if (const int code = Injected("replace", from, to))
        return code;
    return FileOperations::Replace(from, to);
}

void CopyStandInGame(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(STANDIN_GAME_EXECUTABLE, path, fs::copy_options::overwrite_existing);
}

int StartChild(const std::string& path, const std::vector<std::string>& arguments, const std::string& folder)
{
    // posix_spawn takes non-const argv; the strings are borrowed from the caller and outlive the
    // spawn call.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int error = TestSupport::SpawnProgram(pid, path, argv.data(), environ, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (error)
        throw std::runtime_error("cannot start " + path);
    return pid;
}

std::vector<std::string> WaitForLaunches(const std::string& gamePath, std::size_t count)
{
    // The record lies beside the game, so games in different folders keep separate records.
    const auto record = fs::path(gamePath).parent_path() / "launches.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> lines;
    do
    {
        lines.clear();
        std::istringstream text(ReadFile(record.string()));
        for (std::string line; std::getline(text, line);)
            if (line != "<missing>")
                lines.push_back(line);
        // After the 10 s deadline fewer lines come back, so callers check the size they get.
        if (lines.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
}

int WaitForChild(int pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

RunningGame::RunningGame(const std::string& path) : m_pid(StartChild(path, {"--stay"}))
{
    // Blocks until at least one launch line exists; a line left from an earlier start satisfies it
    // at once.
    WaitForLaunches(path, 1);
}

RunningGame::~RunningGame()
{
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGKILL);
        // Reaps the killed child so it does not linger as a zombie.
        WaitForChild(m_pid);
    }
}

int RunningGame::Wait()
{
    const int status = WaitForChild(m_pid);
    // Zeroed so the destructor neither kills nor waits on an id already reaped.
    m_pid = 0;
    return status;
}

bool RunningGame::StillRunning() const
{
    int status = 0;
    // WNOHANG gives 0 while the child lives; once it has exited this call reaps it, and later
    // calls fail and give false.
    return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
}

std::string MakeZipBytes(const std::vector<TestSupport::ZipEntry>& entries)
{
    TempFolder folder;
    // Built on disk in a temporary folder that is removed when the function returns, after its
    // bytes are read.
    TestSupport::WriteZip(folder / "archive.zip", entries);
    return ReadFile(folder / "archive.zip");
}
}
