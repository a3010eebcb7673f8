#pragma once

#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/SwapMachine.h"
#include "Patchwell/UserInterface.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Patchwell
{
// The updater's run: read "Patchwell.ccfg" in the installation folder, fetch
// the server's file list and every new or changed file, end the running game,
// swap the new files into place, start the game again with the launch token
// and record the installed files in the local list.
class Updater
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long the ended game gets to exit before its files are renamed anyway.
    static constexpr std::chrono::seconds kGameExitTimeout{10};

    // `installFolder` is the current folder; the game is started from the
    // folder of `ownExecutablePath`.
    Updater(UserInterface& ui, FileOperations& operations, std::string installFolder, std::string ownExecutablePath,
        Clock clock = &std::chrono::steady_clock::now);

    // Reads the configuration, completes a swap that an earlier run left
    // half done, and does every transfer.
    void Prepare();
    // One step of the top-level machine: 0 to be called again, -1 when finished.
    int Step();
    // Writes the local list and shows how many files were updated; returns
    // the exit code: 0 when the game was started and the configuration
    // allowed the update, else 1.
    int Finish();
    // Takes the installation's lock, then Prepare, the step loop (the user
    // interface pumped and 1 ms of sleep between steps), Finish. A quit (the
    // window closed, an interrupt) ends the transfer under way and the loop
    // before its next step, and the game is not started; a swap that has
    // begun is first taken to its end, unless it is stuck retrying a failed
    // operation (the next run resumes it then). With the lock held by
    // another run nothing is done, and 1 is returned.
    int Run();

private:
    enum class State
    {
        Start,
        EndGame,
        WaitForGame,
        Swap,
        Restart,
        Finished
    };

    // The download folder's name as "tempdir" gives it ("/" separated, no
    // trailing "/"), when it names a folder inside the installation; links
    // on the way are followed.
    std::optional<std::string> DownloadFolderInside(const std::string& name) const;
    // Reads the list of installed files, when there is one.
    void LoadLocalList();
    // Writes the list of installed files; false, with the reason shown, when it cannot.
    bool WriteLocalList();
    // Deletes the pieces that killed downloads, unpacks and list writes left.
    void CleanLeftovers();
    // Runs a swap that a killed run left half done to its end, and records it.
    void ResumeInterruptedSwap();
    // Keeps in the download folder only the files this run's download list
    // asks for at the value they were fetched for; the rest is deleted.
    void KeepWantedDownloads();
    bool WriteDownloadRecord();
    // Keeps what a swap put in place in the list of installed files.
    bool RecordSwap(const SwapMachine::Outcome& outcome);
    SwapMachine MakeSwapMachine(FileList files);
    // The downloaded files that this run's swap puts in place.
    FileList FilesToSwap() const;
    void FetchUpdates(const std::string& baseUrl);
    void OnFileListDownloaded(const std::string& body);
    void OnDownloadProgress(std::uint64_t received, std::uint64_t expected);
    // Streams one file of the list to its place in the download folder (an
    // archive to the unpack folder, then extracted).
    void FetchPatchFile(const std::string& url, const std::string& name, const std::string& listName);
    // Unpacks a fetched archive into the installation and records it.
    void InstallArchive(const std::string& archive, const std::string& name, const std::string& listName);
    // True while a quit must wait: the swap has begun and makes progress.
    bool SwapGoesOn() const;
    void RestartGame();
    std::string GameExecutablePath() const;
    std::string DownloadFolder() const;
    bool Stopped() const { return m_ui.QuitRequested(); }
    // The closing line: how many files of the download list were updated;
    // empty when no update was asked for and none was stopped.
    std::string Summary(std::size_t updated) const;

    UserInterface& m_ui;
    FileOperations& m_operations;
    std::string m_installFolder;
    std::string m_ownFolder;
    std::string m_ownExecutableName;
    Clock m_clock;

    std::string m_gameExecutableName;
    std::string m_downloadFolderName;
    std::string m_listName;
    bool m_updateAsked = false;
    bool m_localListRead = false;
    // True while the list of installed files on the disk is m_local.
    bool m_localListWritten = false;
    bool m_listFetched = false;
    bool m_configurationFailed = false;
    bool m_gameStarted = false;
    // Why no game can be started (no usable "exe"); empty while one can.
    std::string m_noGameReason;
    // The entries of the download list that are fetched (not skipped by name).
    std::size_t m_filesToFetch = 0;

    FileList m_remote;
    FileList m_local;
    FileList m_download;
    // The files waiting in the download folder for a swap, each with the
    // value it was fetched for; kept in the folder's record ".downloads".
    FileList m_downloaded;

    State m_state = State::Start;
    std::chrono::steady_clock::time_point m_gameExitDeadline;
    std::optional<SwapMachine> m_swap;
};
}
