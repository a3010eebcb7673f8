#pragma once

#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/UserInterface.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/ZipBuilder.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Patchwell
{
// A name as a failing check shows it: its spelling.
inline void PrintTo(const InstallName& name, std::ostream* out)
{
    *out << '"' << name.Spelling() << '"';
}
}

namespace PatchwellTest
{
// A list or record as it is written, each name by its bytes ("./sub/a.txt"
// -> value): what a test checks the updater wrote, spelling and all.
using Entries = std::map<std::string, std::string>;

// The entries of a list text, the first line of a name winning.
Entries EntriesOf(const std::string& text);
// The updater's file list of entries written as above.
Patchwell::FileList FileListOf(const Entries& entries);
// A file list's entries as the updater would write them.
Entries EntriesOf(const Patchwell::FileList& list);
// The names, each spelt as given ("sub/a.txt").
std::set<Patchwell::InstallName> NamesOf(std::initializer_list<const char*> names);
// The names' spellings, in their order.
std::vector<std::string> SpellingsOf(const std::set<Patchwell::InstallName>& names);

// A fresh folder under the system's temporary folder, removed with everything in it.
using TempFolder = TestSupport::TempFolder;

// Writes a file, creating its folders.
void WriteFile(const std::string& path, const std::string& content);
// The file's content, or "<missing>".
std::string ReadFile(const std::string& path);
// Whether the file holds exactly `content` (false when it is missing).
bool FileHolds(const std::string& path, const std::string& content);
// The relative path of every file below `folder`, hidden ones included, sorted.
std::vector<std::string> FilesBelow(const std::string& folder);
// Every file below `folder` as "relative path=content", hidden ones included, sorted.
std::vector<std::string> Snapshot(const std::string& folder);

// Records what the updater shows.
class RecordingUi : public Patchwell::UserInterface
{
public:
    void SetStatusText(const std::string& text) override { statuses.push_back(text); }
    void BeginTransfer(const std::string& name) override { transfers.push_back(name); }
    void SetProgress(int percent) override { progress.push_back(percent); }
    void ShowError(const std::string& caption, const std::string& text) override
    {
        errors.push_back(caption + ": " + text);
    }
    void PumpMessages() override { ++pumps; }
    void EndOutput() override {}
    bool QuitRequested() const override { return quit; }

    bool HasStatus(const std::string& text) const;

    std::vector<std::string> statuses;
    std::vector<std::string> transfers;
    std::vector<int> progress;
    std::vector<std::string> errors;
    int pumps = 0;
    bool quit = false;
};

// The real file operations of the installation at `root`, with a hook that
// can fail any of them: it sees the operation ("rename", "move", "delete",
// "second name", "replace", "mode", "look") and its paths, and returns 0 to let the
// operation run or an errno value to fail it without running it (a look
// that fails tells nothing of what stands there).
class FaultyFileOperations : public Patchwell::FileOperations
{
public:
    using Fault = std::function<int(const std::string& operation, const std::string& from, const std::string& to)>;

    explicit FaultyFileOperations(const std::string& root, Fault fault = {})
        : Patchwell::FileOperations(root), m_fault(std::move(fault))
    {}

    int Rename(const std::string& from, const std::string& to) override;
    int Move(const std::string& from, const std::string& to) override;
    int Delete(const std::string& path) override;
    int KeepSecondName(const std::string& from, const std::string& to) override;
    int Replace(const std::string& from, const std::string& to) override;
    int SetMode(const std::string& path, unsigned mode) override;
    Patchwell::Standing StandsAt(const std::string& path) override;

private:
    int Injected(const char* operation, const std::string& from, const std::string& to) const;

    Fault m_fault;
};

// Copies the stand-in game program to `path` (executable).
void CopyStandInGame(const std::string& path);
// Starts a program with arguments in `folder` (or the current one); its process id.
int StartChild(const std::string& path, const std::vector<std::string>& arguments, const std::string& folder = {});
// The lines of "launches.txt" beside the stand-in game at `gamePath`, waiting up
// to 10 s for at least `count` of them.
std::vector<std::string> WaitForLaunches(const std::string& gamePath, std::size_t count);
// Waits for a child; its exit status as waitpid gives it.
int WaitForChild(int pid);

// The stand-in game at `path` started with "--stay", as a game being played;
// ended at the latest by the destructor.
class RunningGame
{
public:
    explicit RunningGame(const std::string& path);
    ~RunningGame();
    RunningGame(const RunningGame&) = delete;
    RunningGame& operator=(const RunningGame&) = delete;

    // Waits for the game to end; its exit status as waitpid gives it.
    int Wait();
    bool StillRunning() const;

private:
    int m_pid;
};

// The bytes of a ".zip" archive holding the entries.
std::string MakeZipBytes(const std::vector<TestSupport::ZipEntry>& entries);
}
