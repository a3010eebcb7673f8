#pragma once

#include "Patchwell/BoundedLines.h"
#include "Patchwell/Config.h"
#include "Patchwell/DiskState.h"
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/Programs.h"
#include "Patchwell/SwapMachine.h"
#include "Patchwell/UserInterface.h"
#include "os/TimedVoice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Patchwell
{
// The updater's run: read "Patchwell.ccfg" in the installation folder, finish
// what an earlier run left half done, fetch the server's file list and every
// new or changed file, end the running game, swap the new files into place,
// start the game again with the launch token and record the installed files
// in the local list.
class Updater
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long the ended game gets to exit before its files are renamed anyway.
    static constexpr std::chrono::seconds kGameExitTimeout{10};
    // The pause before a failed file operation is tried again (a file locked
    // for a while); other steps follow one another at once.
    static constexpr std::chrono::milliseconds kRetryPause{1};

    // `installFolder` is the current folder; the game is started from the
    // folder of `ownExecutablePath`. `startVoice`, the program's, says until
    // the file list is asked for (or, without "path", until it would be)
    // what the run waits on, the start-up clean-up's lines among them; it is
    // quiet while the transfers say how they go, says again from the last of
    // them until the swap's first move, and is stopped then. Unset: the
    // clean-up has a voice of its own, from its start.
    Updater(UserInterface& ui, FileOperations& operations, std::string installFolder, std::string ownExecutablePath,
        Clock clock = &std::chrono::steady_clock::now, os::TimedVoice* startVoice = nullptr);

    // Takes the installation's lock, then the step loop (the user interface
    // pumped between steps), and shows how the run ended; returns the exit
    // code: 0 when the game was started and nothing kept the update from
    // being tried, else 1 (a swap that ended on a failure among them). A quit
    // (the window closed, an interrupt) ends the transfer under way and the
    // loop before its next step, and the game is not started; a swap that has
    // begun is first taken to its end, unless it waits at a busy file (the
    // next run resumes it then). A quit before the fetch ends the run at the
    // next step of its start, the clean-up's next file operation among them.
    // With the lock held by another run nothing is done, and 1 is returned.
    int Run();

private:
    enum class State
    {
        // Finishing what an earlier run's swap left.
        Recover,
        // Fetching the list and the files it asks for.
        Fetch,
        Start,
        EndGame,
        WaitForGame,
        Swap,
        Restart,
        Finished
    };

    // Reads the configuration and the state on disk, and removes what killed
    // runs left; the first state follows from what was found.
    void Prepare();
    // The configuration's keys; an unreadable file or a missing or empty
    // "exe" tells why no game is started.
    ConfigMap ReadConfiguration();
    // "tempdir" as the first part of the name rule takes it, reached
    // without a link (made later); false, with the update refused, when not.
    bool CheckDownloadFolder(const ConfigMap& config, const std::string& written);
    // "exe" and "version_check" through the whole rule; false, with the
    // update refused, when "version_check" fails it.
    bool CheckConfiguredNames(NameRule::OwnFiles own);
    // Why "exe" names no game this updater may end and start; empty when it names one.
    std::string RefusalOfGame(const NameRule& names) const;
    // Reads the state on disk and makes the download folder; false, with
    // the update refused, when either cannot be done.
    bool ReadState(NameRule names);
    // Why the installation is not whole (SwapRecovery::WhyNotWhole), read
    // from the disk now, what reads of the records where the state was not
    // read (beside each mark of a swap where "version_check" names no
    // record); empty when it is whole.
    std::string WhyNotWhole();
    // One step of the top-level machine: 0 to be called again, -1 when finished.
    int Step();
    // The fetch: the downloads settled, the list and its files fetched, and
    // a swap made when there is something to swap.
    void Fetch();
    // Shows how many files were updated; returns the exit code.
    int Finish();

    // Nothing is updated: one line says why, `after` following its end, and
    // the run ends with 1. Without "path" the line is shown only when
    // `evenWithoutPath` (what stops it is no matter of the update alone).
    void RefuseUpdate(const std::string& problem, bool evenWithoutPath = false, std::string_view after = {});
    // Removes the pieces that killed downloads, unpacks and record writes
    // left; what a quit left of them stays for the next run.
    void CleanLeftovers();
    // The start's voice says from now on that the run waits on `what`.
    void WaitingOn(const std::string& what);
    // The start is over: its voice ends.
    void EndStartVoice();
    // Tells the start's voice what the step of `m_state` waits on, or ends
    // it past the start.
    void StepOfTheStart();
    // Forgets the value of a program the record names by a spelling that
    // reaches another file than the program's.
    void ForgetProgramsRecordedElsewhere();
    SwapMachine MakeSwapMachine(FileList files, Respellings respell = {});
    // The downloaded files that this run's swap puts in place.
    FileList FilesToSwap() const;
    // Fetches the list; false when it was not fetched or is no list.
    bool FetchList();
    // The list's entries to fetch: those the record does not name at their
    // values as the same kind of entry, each spelt as the list spells it,
    // that the name rule takes; each refused one is told (a line each up to a
    // bound) and counted. A recorded file the list spells otherwise takes the
    // list's spelling (TakeListSpelling).
    FileList ChangedEntries();
    // The first line of the list that names each file.
    using ListOwners = std::map<InstallName, const ListLine*>;
    ListOwners OwnersOfTheListsFiles() const;
    // True when the record names `name`, in any spelling, at `value`.
    bool RecordedAt(const InstallName& name, const std::string& value) const;
    // The name rule's verdict on a line of the list, with the reason the
    // list's other lines give to refuse it (a folder, a second line of a
    // file, a file at one of its folders); none for a second line of a
    // file that says nothing more.
    std::optional<NameRule::Checked> CheckListLine(const ListLine& line, const ListOwners& owners) const;
    // Takes one line so checked: into `changed` where it is fetched, told
    // and counted where it is refused, nothing where the record names it at
    // its value.
    void TakeListLine(
        const ListLine& line, NameRule::Checked checked, std::optional<SwapRecovery>& recovery, FileList& changed);
    // The list spells the file `name` otherwise than the record (table 6 of
    // the plan): the record takes the list's spelling where the disk reaches
    // the file by it, and the swap renames the file where the disk keeps the
    // two apart. False when the record's value says nothing of the entry:
    // the list's spelling makes it another kind (an archive, or a plain
    // file), or the file cannot be renamed; the entry is fetched then.
    // `value` is the one the list asks.
    bool TakeListSpelling(const InstallName& name, const std::string& value, std::optional<SwapRecovery>& recovery);
    void FetchUpdates();
    void OnDownloadProgress(std::uint64_t received, std::uint64_t expected);
    // Where a fetched file is written: its folder in the installation and
    // its name there.
    struct Target
    {
        const os::Folder* folder = nullptr;
        std::string path;
        std::string name;
    };
    // The target of a list entry (an archive's goes to the unpack folder);
    // false, with a line, when it cannot be reached.
    bool TargetOf(const InstallName& name, bool archive, Target& target);
    // Streams one file of the list to its place in the download folder (an
    // archive to the unpack folder, then extracted).
    void FetchPatchFile(const std::string& url, const InstallName& name);
    // Streams the body into the target; false, with a line, when it failed.
    bool SaveBody(const std::string& url, const Target& target, const InstallName& name, bool archive);
    // Unpacks a fetched archive into the installation and records it.
    void InstallArchive(const std::string& archive, const InstallName& name);
    // Why an archive's entry is refused (it passes the rule every name
    // passes: none lands in the updater's own folder, nor at a name the swap
    // keeps for itself, nor makes a second game); empty when it is taken. A
    // recorded file it overwrites is added to `overwritten`.
    std::string RefusalOfEntry(std::string_view entry, std::vector<InstallName>& overwritten);
    // After a swap's end: false, with its line shown and the run's exit code
    // 1, when it ended before its end (the game then starts only when the
    // installation is whole); files waiting for a folder are told too.
    bool EndOfSwap();
    // Adds what the swap of the Swap state put in place to the run's count.
    void TakeTheSwapsCount();
    // True while a quit must wait: a swap has begun and makes progress.
    bool SwapGoesOn() const;
    // Whether the game is started as the run ends, and which.
    void RestartGame();
    // Starts the game the run ends with, after its last line.
    void StartGame();
    // The game's file: beside the updater's own, or the installation's
    // where none is there.
    std::string GameExecutablePath() const;
    std::string DownloadFolder() const;
    std::string UnpackFolder() const;
    // Shows the lines the state on disk has to tell.
    void ShowDiskLines();
    bool Stopped() const { return m_ui.QuitRequested(); }
    // The closing line: how many files were updated; empty when no update
    // was asked for, none was stopped and nothing was put in place.
    std::string Summary() const;

    UserInterface& m_ui;
    FileOperations& m_operations;
    std::string m_installFolder;
    std::string m_ownFolder;
    std::string m_ownExecutableName;
    Clock m_clock;
    os::TimedVoice* m_startVoice;

    std::string m_gameExecutableName;
    std::string m_downloadFolderName;
    std::string m_listName;
    // The list's file in the installation: its name as the name rule takes it.
    std::string m_listFile;
    // The patch server's address with its trailing "/".
    std::string m_baseUrl;
    bool m_updateAsked = false;
    bool m_listFetched = false;
    // Something kept the update from being tried or done: the exit code is 1.
    bool m_updateRefused = false;
    // The state on disk was read, and the update goes on with it.
    bool m_stateRead = false;
    bool m_updating = false;
    // What an earlier swap left goes neither way until what it misses is fetched again.
    bool m_recoveryStuck = false;
    // Why the installation is not whole has been shown already.
    bool m_notWholeTold = false;
    // The game the run ends with; empty where none is started.
    std::string m_gameToStart;
    bool m_gameStarted = false;
    // Why no game can be started (no usable "exe"); empty while one can.
    std::string m_noGameReason;
    // The entries of the download list that are fetched (not skipped by name).
    std::size_t m_filesToFetch = 0;
    // The entries of the download list that the name rule refused.
    std::size_t m_refusedNames = 0;
    // Archives refused whole for what they hold in this run, and files the swaps refused.
    std::size_t m_archivesRefused = 0;
    std::size_t m_swapRefused = 0;
    // Files that a swap left by an earlier run put in place.
    std::size_t m_resumedFiles = 0;
    // Files that took the list's spelling without new bytes, by this run's
    // swap or one it finished.
    std::size_t m_respelledFiles = 0;
    // Files of this run's list that took their places (paths in the
    // installation), and archives unpacked and recorded.
    std::set<InstallName> m_placed;
    std::size_t m_archivesInstalled = 0;

    ListLines m_remote;
    FileList m_download;
    // The recorded files the swap renames to the list's spelling.
    Respellings m_respell;
    std::optional<DiskState> m_disk;
    Programs m_programs;
    // What stood in the download folder when the downloads began, with the
    // names they have taken since.
    std::set<InstallName> m_standing;
    // The names the list refused, told up to a bound.
    BoundedLines m_lines;

    State m_state = State::Restart;
    std::chrono::steady_clock::time_point m_gameExitDeadline;
    std::optional<SwapMachine> m_swap;
};
}
