#include "Patchwell/Updater.h"

#include "Patchwell/Config.h"
#include "Patchwell/HttpFetch.h"
#include "Patchwell/InstallationLock.h"
#include "Patchwell/OldBytes.h"
#include "Patchwell/OldUpdaterFile.h"
#include "Patchwell/Processes.h"
#include "Patchwell/ZipExtract.h"
#include "os/LaunchToken.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"
#include "os/StoppedRuns.h"
#include "transfer/PercentEncode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
const std::string kConfigFileName(NameRule::kConfiguration);
constexpr const char* kRestartErrorCaption = "Patchwell:遊戲重啟發生錯誤";
// Inside the download folder; hidden, so the swap never takes what lies there.
constexpr const char* kUnpackFolderName = ".unpack";
// Besides the low-speed abort, each transfer has a deadline: a list of under
// 1 MiB arrives in seconds even on a poor line, and a patch file of 1 GiB
// needs under 3 hours at 100 KB/s; a server that trickles more slowly than
// that is not served by waiting.
constexpr std::chrono::minutes kFileListDeadline{5};
constexpr std::chrono::hours kPatchFileDeadline{4};

// " (its line "exe = game" has blanks around "=")" when a line of the
// configuration meant `key` but wrote blanks around it; else empty.
std::string BlanksHint(const ConfigMap& config, const std::string& key)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (config.contains(std::string(kByteOrderMark) + key))
        return std::string(" (the file begins with a byte-order mark, which its first key \"") + key + "\" holds)";
    for (const auto& [written, value] : config)
    {
        const auto first = written.find_first_not_of(' ');
        if (first != std::string::npos && written != key &&
            written.substr(first, written.find_last_not_of(' ') + 1 - first) == key)
            return " (its line \"" + written + "=" + value + "\" has blanks around \"=\")";
    }
    return {};
}

// The files a swap gave the list's spelling and no new bytes.
std::size_t RespelledOnly(const SwapMachine& swap)
{
    const auto placed = swap.Placed();
    const auto respelled = swap.Respelled();
    return static_cast<std::size_t>(std::count_if(
        respelled.begin(), respelled.end(), [&placed](const InstallName& file) { return !placed.contains(file); }));
}

std::string CountOfFiles(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string ParentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The file at `path`, as the system tells it when the run begins.
std::optional<os::FileId> FileIdOf(const std::string& path)
{
    struct stat status
    {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return os::FileId{status.st_dev, status.st_ino};
}
}

Updater::Updater(UserInterface& ui, FileOperations& operations, std::string installFolder,
    std::string ownExecutablePath, Clock clock, os::TimedVoice* startVoice)
    : m_ui(ui), m_operations(operations), m_installFolder(std::move(installFolder)), m_clock(std::move(clock)),
      m_startVoice(startVoice)
{
    const auto slash = ownExecutablePath.rfind('/');
    m_ownFolder = slash == 0 ? "/" : ownExecutablePath.substr(0, slash);
    m_ownExecutableName = ownExecutablePath.substr(slash + 1);
}

void Updater::Prepare()
{
    // A quit is looked at after each step of the start: a stopped run ends
    // there, before anything more is read or changed.
    m_state = State::Restart;
    const ConfigMap config = ReadConfiguration();
    if (Stopped())
        return;
    WaitingOn("looking at the folders and the game that " + kConfigFileName + " names in " + m_installFolder);
    // The updater itself is known from the start: whatever the configuration
    // refuses, what is whole is asked knowing the file it runs from.
    m_programs = Programs({}, InstallName(m_ownExecutableName), FileIdOf(Join(m_ownFolder, m_ownExecutableName)));
    std::string written;
    GetConfigValue(config, "tempdir", written);
    std::string path;
    m_updateAsked = GetConfigValue(config, "path", path);
    m_baseUrl = path + "/";
    const bool listNamed = GetConfigValue(config, "version_check", m_listName);
    if (!config.empty() && !m_updateAsked)
        m_ui.SetStatusText(std::string("\"path\" is missing in ") + kConfigFileName + BlanksHint(config, "path") +
                           ": no update is fetched");
    if (!CheckDownloadFolder(config, written))
        return;
    // Every other name goes through the whole rule, once the folders it
    // keeps names out of are known.
    NameRule::OwnFiles own{m_downloadFolderName, NameRule::CheckRelative(m_listName, os::NameSource::Local).path,
        m_ownExecutableName, NameRule::CheckRelative(m_gameExecutableName, os::NameSource::Local).path};
    if (!CheckConfiguredNames(own))
        return;
    m_programs = Programs(InstallName(m_gameExecutableName), InstallName(m_ownExecutableName),
        FileIdOf(Join(m_ownFolder, m_ownExecutableName)),
        m_gameExecutableName.empty() ? std::nullopt : FileIdOf(GameExecutablePath()));
    if (Stopped())
        return;
    WaitingOn("reading the records of the update in " + m_installFolder);
    if (!ReadState(NameRule(own)) || Stopped())
        return;
    if (m_updateAsked && !listNamed)
        m_ui.SetStatusText(std::string("\"version_check\" is missing in ") + kConfigFileName +
                           BlanksHint(config, "version_check") + ": the file list is fetched from " + path +
                           "/ itself and the installed files are recorded in " + MakeLocalListName(""));
    CleanLeftovers();
    if (Stopped())
        return;
    WaitingOn("looking at the download folder " + DownloadFolder());
    m_disk->RemoveDownloadLinks();
    ShowDiskLines();
    // Before anything is compared: what an earlier swap put in place is recorded first.
    m_updating = true;
    m_state = State::Fetch;
    if (SwapMachine::HasWork(m_operations, m_installFolder, m_downloadFolderName, *m_disk, {}))
    {
        m_swap.emplace(MakeSwapMachine({}));
        m_state = State::Recover;
    }
}

ConfigMap Updater::ReadConfiguration()
{
    const std::string configPath = Join(m_installFolder, kConfigFileName);
    WaitingOn("reading the configuration " + configPath);
    std::string configText;
    const int readError = m_operations.Read(configPath, configText);
    const ConfigMap config = ParseConfig(readError ? std::string() : configText);
    if (readError)
        m_noGameReason =
            "cannot read " + configPath + ": " + std::strerror(readError) + ": no \"exe\" names the game to start";
    else if (!GetConfigValue(config, "exe", m_gameExecutableName))
        m_noGameReason =
            std::string("\"exe\" is missing in ") + kConfigFileName + BlanksHint(config, "exe") + ": no game to start";
    else if (m_gameExecutableName.empty())
        m_noGameReason = std::string("\"exe\" is empty in ") + kConfigFileName + ": no game to start";
    return config;
}

bool Updater::CheckDownloadFolder(const ConfigMap& config, const std::string& written)
{
    const std::string key = "\"tempdir=" + written + "\" in " + kConfigFileName;
    if (written.empty())
    {
        RefuseUpdate(
            std::string("\"tempdir\" is missing or empty in ") + kConfigFileName + BlanksHint(config, "tempdir"));
        return false;
    }
    auto checked = NameRule::CheckRelative(written, os::NameSource::Local);
    if (!checked)
    {
        RefuseUpdate(key + " names no folder inside the installation (" + checked.reason + ")");
        return false;
    }
    if (checked.path.ends_with('/'))
        checked.path.pop_back();
    // Reached as every file the updater touches is: a link on the way, or a
    // file, is no folder of the updater's own. It is made once every name passed.
    int error = 0;
    m_operations.FolderAt(Join(m_installFolder, checked.path), false, error);
    if (const Way way = WayOf(error); way != Way::Reached && way != Way::Missing)
    {
        RefuseUpdate(key + (way == Way::Link      ? " names a link, not a folder of the updater's own"
                               : way == Way::File ? " names a file, not a folder"
                                                  : " cannot be reached: " + std::string(std::strerror(error))));
        return false;
    }
    m_downloadFolderName = checked.path;
    return true;
}

bool Updater::CheckConfiguredNames(NameRule::OwnFiles own)
{
    const NameRule names(own);
    if (const std::string refusal = m_noGameReason.empty() ? RefusalOfGame(names) : std::string(); !refusal.empty())
    {
        // Neither ended nor started: it is no game of this installation.
        m_noGameReason =
            "\"exe=" + m_gameExecutableName + "\" in " + kConfigFileName + " " + refusal + ": no game to start";
        m_gameExecutableName.clear();
    }
    else if (m_noGameReason.empty()) // its name as the swap and the process list take it: "./game" is "game"
        m_gameExecutableName = own.game;
    if (m_listName.empty())
        return true;
    // The list is kept in the installation, and its record beside it: never
    // over a file the run needs, nor through a link.
    auto checked = names.Check(m_listName, os::NameSource::Local, NameRule::Use::List);
    int error = 0;
    if (checked)
        m_operations.FolderAt(ParentOf(Join(m_installFolder, checked.path)), false, error);
    if (const Way way = WayOf(error); way == Way::Link || way == Way::File)
        checked.reason = WordsFor(way);
    if (!checked)
    {
        RefuseUpdate(
            "\"version_check=" + m_listName + "\" in " + kConfigFileName + " is refused (" + checked.reason + ")");
        return false;
    }
    m_listFile = checked.path;
    return true;
}

std::string Updater::RefusalOfGame(const NameRule& names) const
{
    const auto checked = names.Check(m_gameExecutableName, os::NameSource::Local, NameRule::Use::Game);
    if (!checked)
        return "is refused (" + checked.reason + ")";
    // The updater's own folder may lie outside the installation: what stands
    // there is only looked at, never written.
    const std::string beside = Join(m_ownFolder, checked.path);
    if (std::error_code error; fs::is_directory(fs::symlink_status(beside, error)))
        return "names a folder, not a program";
    struct stat game
    {};
    struct stat own
    {};
    if (InstallName(checked.path) == InstallName(m_ownExecutableName) ||
        (::stat(beside.c_str(), &game) == 0 && ::stat(Join(m_ownFolder, m_ownExecutableName).c_str(), &own) == 0 &&
            game.st_dev == own.st_dev && game.st_ino == own.st_ino))
        return "names the updater itself";
    return {};
}

bool Updater::ReadState(NameRule names)
{
    // The state on disk is read whole before anything changes.
    m_disk.emplace(m_operations, m_installFolder, DownloadFolder(), std::move(names));
    std::string problem;
    m_stateRead = m_disk->Read(problem);
    if (!m_stateRead)
    {
        const std::string notWhole = WhyNotWhole();
        m_notWholeTold = !notWhole.empty();
        RefuseUpdate(problem, true, notWhole.empty() ? "" : ", and the game is not started while " + notWhole);
        return false;
    }
    ShowDiskLines();
    if (const int error = m_operations.MakeFolders(DownloadFolder()))
    {
        RefuseUpdate("cannot make the download folder " + DownloadFolder() + ": " + std::strerror(error));
        return false;
    }
    return true;
}

std::string Updater::WhyNotWhole()
{
    if (m_disk && m_stateRead)
        return SwapRecovery(m_operations, *m_disk, m_installFolder, DownloadFolder(), m_programs).WhyNotWhole();
    // The state could not be read whole, or the configuration was refused
    // before it was read: what reads of the records is asked, the swap's
    // mark wherever its journal cannot be read. A refused "version_check"
    // does not tell where the list's record is kept: the records asked are
    // those beside each mark of a swap at the top of the installation, and
    // the journal in the download folder.
    std::vector<std::string> lists;
    if (const auto list = NameRule::CheckRelative(m_listName, os::NameSource::Local); m_listName.empty() || list)
        lists.push_back(list.path);
    else if (lists = DiskState::ListsWithASwapMark(m_operations, m_installFolder); lists.empty())
        lists.emplace_back();
    for (const auto& list : lists)
    {
        DiskState records(m_operations, m_installFolder,
            m_downloadFolderName.empty() ? std::string() : DownloadFolder(),
            NameRule({m_downloadFolderName, list, m_ownExecutableName, m_gameExecutableName}));
        std::string problem;
        if (!records.ReadForTheCheck(problem))
            return "what its swap left cannot be told (" + problem + ")";
        if (std::string notWhole =
                SwapRecovery(m_operations, records, m_installFolder, DownloadFolder(), m_programs).WhyNotWhole();
            !notWhole.empty())
            return notWhole;
    }
    return {};
}

void Updater::ShowDiskLines()
{
    for (const auto& line : m_disk->TakeLines())
        m_ui.SetStatusText(line);
}

void Updater::RefuseUpdate(const std::string& problem, bool evenWithoutPath, std::string_view after)
{
    m_updating = false;
    if (!m_updateAsked && !evenWithoutPath)
        return;
    m_updateRefused = true;
    m_ui.ShowError("Patchwell", problem + ": nothing is updated" + std::string(after));
}

std::string Updater::DownloadFolder() const
{
    return Join(m_installFolder, m_downloadFolderName);
}

std::string Updater::UnpackFolder() const
{
    return Join(DownloadFolder(), kUnpackFolderName);
}

void Updater::CleanLeftovers()
{
    // What a killed run left: no download of this run has started yet, and
    // the list may no longer name the file of a piece. Each piece's name tells
    // its writer, whose end shows it is a leftover.
    WaitingOn("removing the unpack folder " + UnpackFolder());
    m_operations.RemoveTree(UnpackFolder(), [this] { return Stopped(); });
    if (Stopped())
        return;
    // The start-up clean-up `game` runs too, for the pieces of both
    // programs, saying what it does on the status line with the start's
    // voice; a quit ends it at its next file operation.
    os::Clearing clearing;
    clearing.installation = m_installFolder;
    clearing.say = [this](const std::string& line) { m_ui.SetStatusText(line); };
    clearing.now = m_clock;
    clearing.voice = m_startVoice;
    clearing.stopRequested = [this] { return Stopped(); };
    os::ClearStoppedRuns(clearing);
    if (Stopped())
        return;
    // The running updater's old file that a file system through FUSE kept
    // past a run that ended before its end.
    OldUpdaterFile(m_operations, m_installFolder, DownloadFolder()).ClearLeft([this](const std::string& line) {
        m_ui.SetStatusText(line);
    });
}

void Updater::WaitingOn(const std::string& what)
{
    if (m_startVoice)
        m_startVoice->WaitingOn(what);
}

void Updater::EndStartVoice()
{
    if (os::TimedVoice* voice = std::exchange(m_startVoice, nullptr))
        voice->Stop();
}

void Updater::StepOfTheStart()
{
    if (m_state == State::Recover)
        WaitingOn("finishing the swap an earlier run left in " + m_installFolder);
    else if (m_state == State::Fetch)
        WaitingOn("looking at what earlier runs downloaded in " + DownloadFolder());
    // From the last download to the swap's first move nothing else speaks:
    // the game's end, the look at the files' ways, the flush and the journal.
    else if (m_state == State::Start || m_state == State::EndGame || m_state == State::WaitForGame)
        WaitingOn("ending the game " + GameExecutablePath());
    else if (m_state == State::Swap && m_swap->State() <= SwapState::TakeMasterList)
        WaitingOn("preparing the swap of the downloaded files in " + m_installFolder);
    else
        EndStartVoice();
}

void Updater::ForgetProgramsRecordedElsewhere()
{
    // An earlier updater recorded a program by the list's spelling, where
    // the file system keeps that apart from the program's own: the value is
    // that of a second file beside the program, none of the program's, which
    // is fetched again and takes its own name.
    std::vector<InstallName> elsewhere;
    for (const auto& [name, value] : m_disk->Installed())
        if (const InstallName& program = m_programs.SpellingOf(name);
            !program.SameSpelling(name) && m_operations.FileIdOf(Join(m_installFolder, name.Spelling())) !=
                                               m_operations.FileIdOf(Join(m_installFolder, program.Spelling())))
            elsewhere.push_back(name);
    if (!elsewhere.empty() && !m_disk->Forget(elsewhere))
        m_ui.SetStatusText(m_disk->Problem());
}

SwapMachine Updater::MakeSwapMachine(FileList files, Respellings respell)
{
    return SwapMachine(m_operations, m_ui, *m_disk, m_installFolder, m_downloadFolderName, m_programs, std::move(files),
        std::move(respell));
}

FileList Updater::FilesToSwap() const
{
    FileList files;
    for (const auto& [name, version] : m_disk->Downloads())
        if (const auto wanted = m_download.find(name); wanted != m_download.end() && wanted->second == version)
            files.emplace(wanted->first, version);
    return files;
}

bool Updater::FetchList()
{
    std::string error;
    HttpRequest list;
    list.url = m_baseUrl + m_listName;
    list.limits = {kMaxListBytes, kFileListDeadline};
    list.clock = m_clock;
    list.progress = [this](std::uint64_t, std::uint64_t) { m_ui.PumpMessages(); };
    list.stopRequested = [this] { return Stopped(); };
    std::string body;
    list.completion = [&body](const std::string& received) { body = received; };
    std::string problem;
    if (!HttpFetch(list, &error))
    {
        if (!Stopped())
            m_ui.SetStatusText("cannot fetch the file list " + list.url + ": " + error);
        return false;
    }
    if (!IsFileListText(body, problem))
    {
        m_ui.SetStatusText("refused the file list " + list.url + ": " + problem);
        return false;
    }
    m_listFetched = true;
    m_remote = ReadListLines(body);
    if (!m_listFile.empty())
        if (const int error = m_operations.Write(Join(m_installFolder, m_listFile), body))
            m_ui.SetStatusText("cannot write " + Join(m_installFolder, m_listFile) + ": " + std::strerror(error));
    return true;
}

FileList Updater::ChangedEntries()
{
    const ListOwners owners = OwnersOfTheListsFiles();
    // Asked only of a file the list spells otherwise than the record.
    std::optional<SwapRecovery> recovery;
    FileList changed;
    for (const auto& line : m_remote)
        if (auto checked = CheckListLine(line, owners))
            TakeListLine(line, std::move(*checked), recovery, changed);
    for (const auto& line : m_lines.Take())
        m_ui.SetStatusText(line);
    return changed;
}

Updater::ListOwners Updater::OwnersOfTheListsFiles() const
{
    // The installation keeps names without regard to case: of two lines the
    // list gives one file, the first owns it.
    ListOwners owners;
    for (const auto& line : m_remote)
        if (const auto checked = m_disk->Names().Check(line.name); checked && !checked.path.ends_with('/'))
            owners.try_emplace(InstallName(checked.path), &line);
    return owners;
}

bool Updater::RecordedAt(const InstallName& name, const std::string& value) const
{
    const auto recorded = m_disk->Installed().find(name);
    return recorded != m_disk->Installed().end() && recorded->second == value;
}

std::optional<NameRule::Checked> Updater::CheckListLine(const ListLine& line, const ListOwners& owners) const
{
    auto checked = m_disk->Names().Check(line.name);
    const InstallName name(checked.path);
    if (checked && checked.path.ends_with('/'))
        checked.reason = "it names a folder";
    else if (const ListLine* owner = checked ? owners.at(name) : nullptr; owner && owner != &line)
    {
        // A second line of a file: at the recorded value, or spelt alike,
        // it says nothing more.
        if (RecordedAt(name, line.value) || InstallName(FilePathOf(owner->name)).SameSpelling(name))
            return std::nullopt;
        checked.reason = "it names the file of \"" + owner->name + "\"";
    }
    // A file cannot stand where the list has a folder: of a file and the
    // files below it, the file is the one kept.
    else if (checked)
        for (const auto& folder : name.FoldersOnItsWay())
            if (const auto above = owners.find(folder); above != owners.end())
            {
                checked.reason = "the list names a file at one of its folders: \"" + above->second->name + "\"";
                break;
            }
    return checked;
}

void Updater::TakeListLine(
    const ListLine& line, NameRule::Checked checked, std::optional<SwapRecovery>& recovery, FileList& changed)
{
    const InstallName name(checked.path);
    // Recorded at this value, in any spelling: nothing to fetch, and
    // nothing to tell; the file takes the list's spelling.
    if (checked && TakeListSpelling(name, line.value, recovery) && RecordedAt(name, line.value))
        return;
    // Fetched, saved and swapped by the list's spelling; a program's new
    // bytes go to its own file (SwapRecovery::NamesOf).
    if (checked)
    {
        changed.emplace(name, line.value);
        return;
    }
    if (RecordedAt(name, line.value))
        return;
    ++m_refusedNames;
    m_lines.Add("names refused in the file list",
        "refused file name \"" + line.name + "\" in the file list: " + checked.reason);
}

bool Updater::TakeListSpelling(const InstallName& name, const std::string& value, std::optional<SwapRecovery>& recovery)
{
    const InstallName* onRecord = nullptr;
    bool atValue = false;
    if (const auto recorded = m_disk->Installed().find(name); recorded != m_disk->Installed().end())
    {
        onRecord = &recorded->first;
        atValue = recorded->second == value;
    }
    else if (const auto owned = m_disk->Owned().find(name); owned != m_disk->Owned().end())
        onRecord = &*owned;
    else if (const auto gone = m_disk->GoneAtTheirSpellings().find(name);
             gone != m_disk->GoneAtTheirSpellings().end() && !m_programs.IsNamed(name) &&
             IsArchive(gone->first) == IsArchive(name))
        onRecord = &gone->first;
    if (!onRecord || onRecord->SameSpelling(name) || m_programs.IsNamed(name))
        return true;
    // The list's own spelling decides what an entry is (".zip" in its exact
    // case): a plain file's value is none of an archive's, nor the other way.
    if (IsArchive(*onRecord) != IsArchive(name))
        return false;
    // An archive's entry names no file of its own: at its recorded value
    // only the record is spelt anew; at another, the unpack records it afresh.
    if (IsArchive(name))
    {
        if (atValue)
            m_disk->RespellRecorded(name);
        return true;
    }
    if (!recovery)
        recovery.emplace(m_operations, *m_disk, m_installFolder, DownloadFolder(), m_programs);
    const RespellingPlan plan = recovery->PlanRespelling(*onRecord, name, false, false);
    // Forgotten as gone at the spelling an earlier updater's record gave it,
    // it stands at the list's: the record names it so again.
    if (plan.record && !m_disk->Installed().contains(name) && !m_disk->Owned().contains(name))
        m_disk->RecordAgain(name);
    else if (plan.rename)
        m_respell.insert_or_assign(name, *onRecord);
    else if (plan.record)
        m_disk->RespellRecorded(name);
    return plan.rename || plan.record;
}

void Updater::FetchUpdates()
{
    if (!FetchList())
        return;
    m_download = ChangedEntries();
    // A download waits only for a list that asks for the value it was fetched for.
    m_disk->KeepWanted(m_download);
    m_disk->KeepRefusedWanted(m_download);
    ShowDiskLines();
    // What stands in the download folder before the downloads come: the
    // one listing the state on disk took of it, rather than a question a file.
    m_standing = m_disk->FilesInDownloadFolder();
    SwapRecovery recovery(m_operations, *m_disk, m_installFolder, DownloadFolder(), m_programs);
    for (const auto& [name, version] : m_download)
    {
        // Refused at this value by an unpack, or by a swap while what refused
        // it still stands, it is refused again: told, not fetched.
        if (m_disk->IsRefused(name, version) && (IsArchive(name) || recovery.StillRefused(name)))
        {
            ++m_refusedNames;
            m_lines.Add("files refused at their values",
                Join(m_installFolder, name.Spelling()) + " is not fetched: it was refused at this value");
            continue;
        }
        ++m_filesToFetch;
        if (Stopped())
            continue;
        // Fetched by an earlier run for this very value, under this spelling,
        // and waiting for the swap.
        if (const auto downloaded = m_disk->Downloads().find(name); downloaded != m_disk->Downloads().end() &&
                                                                    downloaded->second == version &&
                                                                    downloaded->first.SameSpelling(name))
        {
            m_ui.SetStatusText(name.Spelling() + ": downloaded by an earlier run");
            continue;
        }
        FetchPatchFile(
            m_baseUrl + transfer::PercentEncode(name.Spelling(), true) + "?ver=" + transfer::PercentEncode(version),
            name);
    }
    for (const auto& line : m_lines.Take())
        m_ui.SetStatusText(line);
}

void Updater::OnDownloadProgress(std::uint64_t received, std::uint64_t expected)
{
    // Without an announced size there is no fraction to show. 100 waits for
    // the file to be saved: an error page arrives whole too.
    if (expected > 0)
        m_ui.SetProgress(static_cast<int>(std::min<std::uint64_t>(99, received * 100 / expected)));
    m_ui.PumpMessages();
}

bool Updater::TargetOf(const InstallName& name, bool archive, Target& target)
{
    // An archive goes to a folder of its own, which a killed run's may hold.
    if (archive)
        m_operations.RemoveTree(UnpackFolder());
    const std::string folder = archive ? UnpackFolder() : ParentOf(Join(DownloadFolder(), name.Spelling()));
    target.path = archive ? Join(UnpackFolder(), "archive.zip") : Join(DownloadFolder(), name.Spelling());
    target.name = target.path.substr(target.path.rfind('/') + 1);
    int error = 0;
    target.folder = m_operations.FolderAt(folder, true, error);
    // A folder at its name in the download folder holds no download the
    // list still asks for (it names a file there): an earlier release's,
    // or one a killed run made, it goes.
    if (!error && !archive && m_operations.StandsAt(target.path).at == Stands::Folder)
        error = m_operations.RemoveTree(target.path);
    if (WayOf(error) == Way::Link)
        m_ui.SetStatusText("refused " + name.Spelling() + ": a link stands on its way in the download folder");
    else if (error)
        m_ui.SetStatusText("cannot save " + target.path + ": " + std::strerror(error));
    return error == 0;
}

void Updater::FetchPatchFile(const std::string& url, const InstallName& name)
{
    m_ui.BeginTransfer(name.Spelling());
    const bool archive = IsArchive(name);
    Target target;
    if (!TargetOf(name, archive, target))
        return;
    if (!SaveBody(url, target, name, archive))
    {
        // The archive's folder goes; a plain file's entry waits no more.
        if (archive)
            m_operations.RemoveTree(UnpackFolder());
        else
            m_disk->KeepWanted([&] {
                FileList rest = m_download;
                rest.erase(name);
                return rest;
            }());
        ShowDiskLines();
        return;
    }
    m_ui.SetProgress(100);
    if (archive)
    {
        InstallArchive(target.path, name);
        m_operations.RemoveTree(UnpackFolder());
    }
}

bool Updater::SaveBody(const std::string& url, const Target& target, const InstallName& name, bool archive)
{
    // The body goes to the disk as it arrives: no file is ever held whole in memory.
    os::ReplacingFile writer(*target.folder, target.name, kPieceSuffix);
    bool saveFailed = false;
    // The sum of its bytes, made as they arrive, tells them from the old
    // bytes at its name, and from what a power cut leaves of them, without
    // reading the file again.
    std::optional<FileSum> sum;
    // Compared with the file it replaces at both ends, so that the swap
    // need not read that file for its journal once the downloads are done
    // where the two differ there.
    std::optional<OldBytesComparison> old;
    if (!archive)
    {
        sum.emplace();
        old.emplace(m_operations, Join(m_installFolder, m_programs.SpellingOf(name).Spelling()));
    }
    HttpRequest file;
    file.url = url;
    file.limits.deadline = kPatchFileDeadline; // written to disk as it arrives: no size limit in memory
    file.clock = m_clock;
    file.progress = [this, &old](std::uint64_t received, std::uint64_t expected) {
        if (old)
            old->Expect(expected);
        OnDownloadProgress(received, expected);
    };
    file.sink = [&](std::string_view piece) {
        if (sum)
            sum->Add(piece);
        if (old)
            old->Add(piece);
        saveFailed = !writer.Append(piece);
        return !saveFailed;
    };
    file.stopRequested = [this] { return Stopped(); };
    std::string fetchError;
    if (!HttpFetch(file, &fetchError) && !saveFailed)
    {
        // A stopped transfer is no failure of the server's; the closing line tells of it.
        if (!Stopped())
            m_ui.SetStatusText("cannot fetch " + url + ": " + fetchError);
        return false;
    }
    if (!archive && writer.Good())
    {
        // Not flushed one by one: the one flush before the journal takes
        // them all, and a flush per file would cost more than a small
        // file's transfer. Recorded before it takes its name, so that a
        // file the updater put in its folder is always one the record knows;
        // what stood there unrecorded goes first, in the spelling it stood in.
        if (const auto standing = m_standing.find(name);
            standing != m_standing.end() && DecideDownload({.recorded = false}).deleteFile)
            if (const int error = m_operations.Delete(Join(DownloadFolder(), standing->Spelling()));
                error && KindOf(error) != ErrorKind::Gone)
            {
                m_ui.SetStatusText("cannot save " + target.path + ": " + std::strerror(error));
                return false;
            }
        m_standing.erase(name);
        m_standing.insert(name);
        if (!m_disk->AddDownload(name, m_download.at(name), sum, old->Seen()))
        {
            m_ui.SetStatusText(m_disk->Problem());
            return false;
        }
    }
    if (!saveFailed && writer.Commit(false))
        return true;
    m_ui.SetStatusText("cannot save " + target.path + ": " + std::strerror(writer.Error()));
    return false;
}

void Updater::InstallArchive(const std::string& archive, const InstallName& name)
{
    // An unpack cut short leaves some files new: the record forgets the
    // archive first, in whatever spelling it names it, so that the next run
    // fetches it again whatever it lists.
    if (!m_disk->ForgetInstalled(name))
    {
        m_ui.SetStatusText(name.Spelling() + " is not unpacked: " + m_disk->Problem());
        return;
    }
    std::vector<InstallName> overwritten;
    UnpackRules rules;
    // Its entries pass the rule every name passes: none lands in the
    // updater's own folder, nor at a name the swap keeps for itself.
    rules.refuseName = [&](std::string_view entry) { return RefusalOfEntry(entry, overwritten); };
    // The game stays a program that runs at its name, whatever mode the
    // archive gives it and wherever it was made.
    rules.isProgram = [this](std::string_view entry) {
        return m_programs.IsProgram(m_operations, m_installFolder, InstallName(FilePathOf(entry)));
    };
    // A recorded file it is about to replace no longer holds the value the
    // record names: it stays the updater's, without one, on disk before the
    // first file takes its place.
    rules.beforePlacing = [&]() -> std::string {
        return m_disk->Forget(overwritten) ? std::string() : m_disk->Problem();
    };
    // A stop ends it before its next entry, whether that is checked against
    // the installation or unpacked, nothing placed; the archive, no longer
    // recorded, is fetched again next run.
    rules.stopRequested = [this] { return Stopped(); };
    std::string reason;
    int error = 0;
    bool refused = false;
    bool stopped = false;
    const os::Folder* installation = m_operations.FolderAt(m_installFolder, false, error);
    const bool unpacked =
        installation && ExtractZipToFolder(archive, *installation, m_installFolder, rules, reason, &refused, &stopped);
    // The unpack made and replaced names in the installation's folders.
    m_operations.ForgetFolders();
    // The closing line tells of the stop.
    if (stopped)
        return;
    if (!unpacked)
    {
        // Not recorded, so the archive is fetched again next run; one refused
        // for what it holds is refused again at this value, and waits for another.
        if (refused && m_disk->Refuse(name, m_download.at(name)))
        {
            ++m_archivesRefused;
            m_ui.SetStatusText(
                "cannot unpack " + name.Spelling() + ": " + reason + " (not fetched again at this value)");
            return;
        }
        m_ui.SetStatusText("cannot unpack " + name.Spelling() + ": " + reason);
        return;
    }
    // Its files on disk before the record names it; else fetched again next run.
    if (!m_disk->FlushUnpacked() || !m_disk->SetInstalled(name, m_download.at(name)))
        m_ui.SetStatusText(
            name.Spelling() + " is unpacked but not recorded (fetched again next run): " + m_disk->Problem());
    else
        ++m_archivesInstalled;
}

std::string Updater::RefusalOfEntry(std::string_view entry, std::vector<InstallName>& overwritten)
{
    const auto checked = m_disk->Names().Check(entry);
    if (!checked)
        return checked.reason;
    const InstallName file(checked.path);
    // The running updater keeps a file at its name only through the swap's
    // second name: an archive would set it aside, in any spelling or by any
    // of its names.
    if (m_programs.IsRunningUpdater(m_operations, m_installFolder, file))
        return "it names the running updater, which only the file list's swap replaces";
    // The game is one file: an entry that spells it otherwise would put a
    // second one beside it where the file system keeps the two apart.
    const InstallName& program = m_programs.SpellingOf(file);
    if (m_programs.IsNamed(file) && !program.SameSpelling(file) &&
        m_operations.StandsAt(Join(m_installFolder, checked.path)).at == Stands::Nothing &&
        m_operations.StandsAt(Join(m_installFolder, program.Spelling())).at != Stands::Nothing)
        return "it names the game as \"" + program.Spelling() +
               "\" in another spelling, which this file system would keep as a second file";
    if (!checked.path.ends_with('/') && m_disk->Installed().contains(file))
        overwritten.push_back(file);
    return {};
}

bool Updater::SwapGoesOn() const
{
    return (m_state == State::Swap || m_state == State::Recover) && m_swap->State() != SwapState::Begin &&
           !m_swap->Retrying();
}

int Updater::Step()
{
    switch (m_state)
    {
    case State::Recover:
        if (m_swap->Step())
        {
            m_resumedFiles = m_swap->Placed().size() + RespelledOnly(*m_swap);
            // Without its record the earlier swap's journal stays, for the next
            // run to record; nothing else changes meanwhile. One that goes
            // neither way waits for what it misses, fetched again where the
            // update is asked for.
            const bool whole = EndOfSwap();
            m_recoveryStuck = m_swap->Stuck();
            m_state = whole && (m_swap->Recorded() || (m_recoveryStuck && m_updateAsked)) ? State::Fetch
                                                                                          : State::Restart;
            m_swap.reset();
        }
        return 0;
    case State::Fetch:
        Fetch();
        return 0;
    case State::Start:
        m_state = State::EndGame;
        return 0;
    case State::EndGame:
        m_state = State::Swap;
        if (IsProcessRunning(GameExecutablePath()))
        {
            KillProcessesByName(GameExecutablePath());
            m_gameExitDeadline = m_clock() + kGameExitTimeout;
            m_state = State::WaitForGame;
        }
        return 0;
    case State::WaitForGame:
        if (!IsProcessRunning(GameExecutablePath()) || m_clock() >= m_gameExitDeadline)
            m_state = State::Swap;
        return 0;
    case State::Swap:
        if (m_swap->Step())
        {
            TakeTheSwapsCount();
            // One that finished an earlier swap's journal took none of the
            // files this run fetched: they follow in a swap of their own.
            const bool whole = EndOfSwap();
            if (FileList rest = FilesToSwap();
                whole && !m_swap->TookTheGivenFiles() && m_swap->Recorded() && !rest.empty())
                m_swap.emplace(MakeSwapMachine(std::move(rest)));
            else
                m_state = State::Restart;
        }
        return 0;
    case State::Restart:
        RestartGame();
        m_state = State::Finished;
        return 0;
    case State::Finished:
        break;
    }
    return -1;
}

void Updater::Fetch()
{
    m_disk->SettleDownloads();
    m_disk->ForgetGoneFiles();
    ForgetProgramsRecordedElsewhere();
    ShowDiskLines();
    // The list is asked for now (or would be, were there a "path"): the
    // transfers say how they go, and the voice is quiet until they are done.
    if (m_startVoice)
        m_startVoice->Quiet();
    if (m_updateAsked)
        FetchUpdates();
    WaitingOn("preparing the swap of the downloaded files in " + m_installFolder);
    // A stopped transfer's bar is left where it stopped.
    if (m_updateAsked && !Stopped())
        m_ui.SetProgress(100);
    FileList toSwap = FilesToSwap();
    m_state = State::Restart;
    // An earlier swap that went neither way is taken up again only with what it missed.
    if (m_recoveryStuck && toSwap.empty())
        return;
    if (!toSwap.empty() || !m_respell.empty() ||
        SwapMachine::HasWork(m_operations, m_installFolder, m_downloadFolderName, *m_disk, toSwap))
    {
        m_swap.emplace(MakeSwapMachine(std::move(toSwap), std::move(m_respell)));
        m_state = State::Start;
    }
}

bool Updater::EndOfSwap()
{
    m_swapRefused += m_swap->RefusedCount();
    // Files that wait for a folder the swap may not change: the update is not done.
    for (const auto& line : m_swap->Waiting())
    {
        m_updateRefused = true;
        m_ui.ShowError("Patchwell", line);
    }
    if (m_swap->Ended().empty())
        return true;
    // What it did and what it owns wait for the next run, which finishes it.
    m_updateRefused = true;
    const std::string notWhole = WhyNotWhole();
    m_notWholeTold = !notWhole.empty();
    m_ui.ShowError(
        "Patchwell", m_swap->Ended() + (notWhole.empty() ? "" : ", and the game is not started while " + notWhole));
    return false;
}

int Updater::Finish()
{
    // Whatever ended the start, its voice says no more.
    EndStartVoice();
    // A swap that a stop left counts the files that took their places.
    if (m_swap && m_state == State::Recover)
        m_resumedFiles = m_swap->Placed().size() + RespelledOnly(*m_swap);
    else if (m_swap && m_state == State::Swap)
        TakeTheSwapsCount();
    if (m_updating)
    {
        // What this run fetched and did not swap waits, flushed, for the next;
        // without the flush it is fetched again.
        if (!m_disk->FlushDownloads())
            m_ui.SetStatusText(m_disk->Problem());
        // Folders that a killed run's downloads made and left empty.
        if (m_disk->JournalState() == DiskState::Journal::None)
            m_operations.RemoveEmptyFoldersBelow(DownloadFolder());
        // Every change was written as it was made; the record is written here
        // when there was none, or its last write failed.
        if (m_listFetched && !m_disk->InstalledWritten() && !m_disk->WriteInstalled())
            m_ui.SetStatusText(m_disk->Problem());
    }
    if (const std::string summary = Summary(); !summary.empty())
        m_ui.SetStatusText(summary);
    // The process ends now, and with it what the file system keeps of the
    // updater's old file: its note goes.
    if (m_stateRead)
        OldUpdaterFile(m_operations, m_installFolder, DownloadFolder()).Forget();
    StartGame();
    return m_gameStarted && !m_updateRefused ? 0 : 1;
}

std::string Updater::Summary() const
{
    // Downloaded for the values the list asks, trusted, and not in place:
    // the next run puts them there.
    std::size_t waiting = 0;
    if (m_updating && !m_disk->DownloadsUnflushed())
        for (const auto& [name, version] : m_disk->Downloads())
            if (const auto wanted = m_download.find(name);
                wanted != m_download.end() && wanted->second == version && !m_placed.contains(name))
                ++waiting;
    const std::size_t fromList = m_placed.size() + m_archivesInstalled;
    // A file that only took the list's spelling was updated too: its name.
    const std::size_t updated = m_resumedFiles + fromList + m_respelledFiles;
    const std::size_t settled = fromList + waiting + m_archivesRefused + m_swapRefused;
    const std::size_t missed = m_filesToFetch > settled ? m_filesToFetch - settled : 0;
    const std::string count = CountOfFiles(updated) + " updated";
    const std::size_t refusedCount = m_refusedNames + m_archivesRefused + m_swapRefused;
    const std::string refused = refusedCount > 0 ? ", " + std::to_string(refusedCount) + " refused" : "";
    const std::string rest =
        (waiting > 0 ? ", " + std::to_string(waiting) + " downloaded (put in place next run)" : "") +
        (missed > 0 ? ", " + std::to_string(missed) + " failed (fetched again next run)" : "") + refused;
    if (Stopped() && m_gameToStart.empty())
    {
        if (!m_updating || (!m_updateAsked && updated == 0))
            return "stopped: the game is not started";
        if (!m_listFetched && updated == 0)
            return "stopped: no file updated; the game is not started";
        const std::size_t notYet = m_filesToFetch > fromList ? m_filesToFetch - fromList : 0;
        return "stopped: " + count + (notYet > 0 ? ", " + std::to_string(notYet) + " not (updated next run)" : "") +
               refused + "; the game is not started";
    }
    // Without a download folder the error line has said why nothing was updated.
    if (!m_updating)
        return {};
    if (!m_updateAsked)
        return updated > 0 ? count : std::string();
    if (!m_listFetched)
        return (updated > 0 ? count + "; " : std::string("no file updated: ")) +
               "the file list was not fetched (fetched again next run)";
    if (m_filesToFetch == 0 && updated == 0)
        return "the installation is up to date" + refused;
    return count + rest;
}

int Updater::Run()
{
    WaitingOn("locking the installation " + m_installFolder);
    const InstallationLock lock(m_installFolder);
    if (!lock)
    {
        m_ui.ShowError("Patchwell", lock.Problem());
        return 1;
    }
    try
    {
        Prepare();
        // A quit is looked at before each step, so a stopped update never
        // starts the game; one that comes while a swap moves files waits for
        // its end, so the installation is whole (its renames take milliseconds).
        while (!Stopped() || SwapGoesOn())
        {
            StepOfTheStart();
            if (Step() < 0)
                break;
            m_ui.PumpMessages();
            if (m_swap && m_swap->Retrying())
                std::this_thread::sleep_for(kRetryPause);
        }
        return Finish();
    }
    catch (const std::exception& error)
    {
        // Every failure of the disk or the network is answered where it
        // happens; what comes here is a fault of the program itself, shown
        // in one line rather than ending the run unexplained.
        m_ui.ShowError("Patchwell", std::string("stopped by an unexpected failure: ") + error.what());
        return 1;
    }
}

void Updater::TakeTheSwapsCount()
{
    const auto placed = m_swap->Placed();
    m_placed.insert(placed.begin(), placed.end());
    m_respelledFiles += RespelledOnly(*m_swap);
}

void Updater::RestartGame()
{
    // Every road that starts the game asks first, of the disk as it is now.
    if (const std::string notWhole = WhyNotWhole(); !notWhole.empty())
    {
        m_updateRefused = true;
        if (!m_notWholeTold)
            m_ui.ShowError("Patchwell", "the game is not started while " + notWhole);
        return;
    }
    if (!m_noGameReason.empty())
    {
        m_ui.ShowError(kRestartErrorCaption, m_noGameReason);
        return;
    }
    m_gameToStart = GameExecutablePath();
}

void Updater::StartGame()
{
    if (m_gameToStart.empty())
        return;
    // The game writes on the run's outputs after its last line, which goes
    // first; what of it did not go, the game counts before its own.
    m_ui.EndOutput();
    if (const int error = StartProgram(m_gameToStart, {os::LaunchToken()}))
        m_ui.ShowError(kRestartErrorCaption, m_gameToStart + ": " + std::strerror(error));
    else
        m_gameStarted = true;
}

std::string Updater::GameExecutablePath() const
{
    // The game beside the updater's own file; an updater started through a
    // second name kept outside the installation (a hard link in a folder of
    // the user's own) finds none there, and the game is the installation's.
    const std::string beside = Join(m_ownFolder, m_gameExecutableName);
    const std::string installed = Join(m_installFolder, m_gameExecutableName);
    struct stat status
    {};
    if (::lstat(beside.c_str(), &status) != 0 && ::lstat(installed.c_str(), &status) == 0)
        return installed;
    return beside;
}
}
