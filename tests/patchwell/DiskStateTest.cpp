#include "Patchwell/DiskState.h"

#include "PatchwellFixtures.h"
#include "PatchwellRelease.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

using PatchwellTest::Entries;
using PatchwellTest::EntriesOf;
using PatchwellTest::FileListOf;
using PatchwellTest::NamesOf;
using PatchwellTest::ReadFile;
using PatchwellTest::SpellingsOf;
using PatchwellTest::TempFolder;
using PatchwellTest::WriteFile;

namespace
{
namespace fs = std::filesystem;

class DiskStateTest : public testing::Test
{
protected:
    void SetUp() override { fs::create_directories(install / "tmp"); }

    // The state on disk as a run reads it, through folders of its own.
    Patchwell::DiskState Read()
    {
        Patchwell::DiskState disk = Unread(install.Path());
        std::string problem;
        EXPECT_TRUE(disk.Read(problem)) << problem;
        return disk;
    }

    // The state of the installation at `folder`, not read yet.
    Patchwell::DiskState Unread(const std::string& folder)
    {
        auto& operations = runs.emplace_back(folder);
        return Patchwell::DiskState(
            operations, folder, folder + "/tmp", Patchwell::NameRule({"tmp", "list.txt", "Patchwell", "game"}));
    }

    std::string Journal() const { return ReadFile(install / "tmp/.swap"); }

    TempFolder install;
    // The file operations of each run, alive as long as the test.
    std::list<Patchwell::FileOperations> runs;
    const Patchwell::FileList entries = FileListOf({{"./a.txt", "2"}, {"./sub/b.txt", "v 2, with a comma"}});
};

struct JournalCase
{
    const char* what;
    std::function<std::string(const std::string& whole)> damage;
    Patchwell::DiskState::Journal state;
};

void PrintTo(const JournalCase& c, std::ostream* out)
{
    *out << c.what;
}

class JournalDamageTest : public DiskStateTest, public testing::WithParamInterface<JournalCase>
{};

// A journal tells by its last line that it is whole: anything else that
// stands there is a damaged one, whose entries are not taken.
TEST_P(JournalDamageTest, AJournalIsWholeOnlyWithItsLastLine)
{
    {
        auto disk = Read();
        ASSERT_TRUE(disk.BeginSwap(entries)) << disk.Problem();
    }
    const std::string whole = Journal();
    WriteFile(install / "tmp/.swap", GetParam().damage(whole));
    const auto disk = Read();
    EXPECT_EQ(GetParam().state, disk.JournalState());
    EXPECT_EQ(EntriesOf(GetParam().state == Patchwell::DiskState::Journal::Whole ? entries : Patchwell::FileList{}),
        EntriesOf(disk.JournalEntries()));
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalDamageTest,
    testing::Values(
        JournalCase{"whole", [](const std::string& text) { return text; }, Patchwell::DiskState::Journal::Whole},
        JournalCase{
            "emptied", [](const std::string&) { return std::string(); }, Patchwell::DiskState::Journal::Damaged},
        JournalCase{"its last byte cut", [](const std::string& text) { return text.substr(0, text.size() - 1); },
            Patchwell::DiskState::Journal::Damaged},
        JournalCase{"cut in its entries", [](const std::string& text) { return text.substr(0, 12); },
            Patchwell::DiskState::Journal::Damaged},
        JournalCase{"an entry changed",
            [](const std::string& text) {
                std::string changed = text;
                changed[changed.find(",2") + 1] = '3';
                return changed;
            },
            Patchwell::DiskState::Journal::Damaged},
        JournalCase{"a line after its end", [](const std::string& text) { return text + "./c.txt,1\n"; },
            Patchwell::DiskState::Journal::Damaged},
        JournalCase{"entries without an end line",
            [](const std::string& text) { return text.substr(0, text.rfind("end ")); },
            Patchwell::DiskState::Journal::Damaged},
        JournalCase{"garbage", [](const std::string& text) { return std::string(text.size(), '\xA5'); },
            Patchwell::DiskState::Journal::Damaged}),
    [](const testing::TestParamInfo<JournalCase>& info) { return TestSupport::CaseName(info.param.what); });

// Once the swap's renames are on disk the journal names the files that took
// their places; its end goes once the record names them.
TEST_F(DiskStateTest, TheJournalSaysWhenItsFilesTookTheirPlaces)
{
    WriteFile(install / "a.txt", "new a");
    {
        auto disk = Read();
        ASSERT_TRUE(disk.BeginSwap(entries));
        EXPECT_FALSE(disk.JournalPlaced());
        disk.FlushSwap(FileListOf({{"./a.txt", "2"}}));
    }
    {
        auto disk = Read();
        EXPECT_EQ(Patchwell::DiskState::Journal::Whole, disk.JournalState());
        EXPECT_TRUE(disk.JournalPlaced());
        EXPECT_EQ((Entries{{"./a.txt", "2"}}), EntriesOf(disk.JournalEntries()));
        Patchwell::DiskState::SwapOutcome outcome;
        outcome.installed = FileListOf({{"./a.txt", "2"}});
        outcome.uncertain = {Patchwell::InstallName("sub/b.txt")};
        ASSERT_TRUE(disk.EndSwap(outcome));
    }
    EXPECT_FALSE(fs::exists(install / "tmp/.swap"));
    EXPECT_EQ("./a.txt,2\n", ReadFile(install / "local_list.txt"));
}

// A file whose value is forgotten while it stands stays the updater's: the
// record keeps it on a line of its own, which no list's reader takes, until
// it is gone or recorded at a value; the journal stops naming it at a value,
// and names it waiting while its old file is set aside, until released.
TEST_F(DiskStateTest, AForgottenFileStaysTheUpdatersWithoutAValue)
{
    WriteFile(install / "a.txt", "a");
    WriteFile(install / "sub/b.txt", "b");
    WriteFile(install / "sub/_b.txt", "old b");
    WriteFile(install / "local_list.txt", "./a.txt,1\n./sub/b.txt,1\n./c.txt,1\n");
    {
        auto disk = Read();
        ASSERT_TRUE(disk.BeginSwap(entries));
        ASSERT_TRUE(disk.Forget(
            {Patchwell::InstallName("A.TXT"), Patchwell::InstallName("sub/b.txt")}, NamesOf({"sub/b.txt"})));
    }
    EXPECT_EQ("./c.txt,1\nown ./A.TXT\nown ./sub/b.txt\n", ReadFile(install / "local_list.txt"))
        << "forgotten in whatever spelling the record named it";
    EXPECT_EQ(std::string::npos, Journal().find("./sub/b.txt,"));
    EXPECT_NE(std::string::npos, Journal().find("wait ./sub/b.txt\n"));
    {
        auto disk = Read();
        EXPECT_EQ((std::vector<std::string>{"A.TXT", "sub/b.txt"}), SpellingsOf(disk.Owned()));
        EXPECT_EQ((Entries{{"./c.txt", "1"}}), EntriesOf(disk.Installed()));
        EXPECT_EQ(std::vector<std::string>{"sub/b.txt"}, SpellingsOf(disk.JournalWaits()));
        ASSERT_TRUE(disk.Release(Patchwell::InstallName("sub/b.txt")));
        EXPECT_TRUE(disk.JournalWaits().empty());
        // Gone, or recorded at a value: no longer kept without one.
        fs::remove(install / "a.txt");
        disk.ForgetGoneFiles();
        ASSERT_TRUE(disk.SetInstalled(Patchwell::InstallName("sub/b.txt"), "3"));
    }
    EXPECT_EQ("./sub/b.txt,3\n", ReadFile(install / "local_list.txt"));
}

// The swap's mark beside the record carries every kind of line the journal
// writes: lost with the download folder, the journal is told by it, its
// files to clear as such and those that wait as the swap's own.
TEST_F(DiskStateTest, TheMarkCarriesEveryLineOfTheJournal)
{
    {
        auto disk = Read();
        ASSERT_TRUE(disk.BeginSwap(entries, NamesOf({"d"})));
        ASSERT_TRUE(disk.KeepWaiting(Patchwell::InstallName("w.txt")));
        ASSERT_TRUE(disk.KeepWaiting(Patchwell::InstallName("x/y"), true));
    }
    EXPECT_EQ(std::vector<std::string>{"x/y"}, SpellingsOf(Read().JournalSwapFolders())) << Journal();
    const std::string mark = ReadFile(install / ".local_list.txt.swap");
    for (const char* line : {"./a.txt,2\n", "clear ./d\n", "wait ./w.txt\n", "wait ./x/y\n", "folder ./x/y\n"})
        EXPECT_NE(std::string::npos, mark.find(line)) << line << " in\n" << mark;
    fs::remove_all(install / "tmp");
    fs::create_directory(install / "tmp");
    auto disk = Read();
    EXPECT_EQ(Patchwell::DiskState::Journal::Damaged, disk.JournalState());
    EXPECT_EQ(std::vector<std::string>{"d"}, SpellingsOf(disk.DamagedJournalClears()));
    EXPECT_EQ(
        (std::vector<std::string>{"a.txt", "sub/b.txt", "w.txt", "x/y"}), SpellingsOf(disk.DamagedJournalFiles()));
    EXPECT_EQ(std::vector<std::string>{"x/y"}, SpellingsOf(disk.JournalSwapFolders()));

    // A damaged journal's lines are read so too.
    WriteFile(install / "tmp/.swap", "./a.txt,2\nclear ./d\nwait ./w.txt\nend 0000");
    auto damaged = Read();
    EXPECT_EQ(std::vector<std::string>{"d"}, SpellingsOf(damaged.DamagedJournalClears()));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "w.txt"}), SpellingsOf(damaged.DamagedJournalFiles()));
}

// The recovery's word that it undoes the swap of a damaged journal, or of
// a lost one's mark, is written into the record it was read from before
// anything is undone, and read back by the next run: a mark read whole
// stays whole (it names every file the swap may have touched), and a
// damaged one still names what it named.
TEST_F(DiskStateTest, TheUndoOfASwapIsWrittenWhereItsJournalWasRead)
{
    {
        auto disk = Read();
        ASSERT_TRUE(disk.BeginSwap(entries, NamesOf({"d"})));
    }
    fs::remove(install / "tmp/.swap");
    {
        auto disk = Read();
        ASSERT_TRUE(disk.DamagedJournalNamesAll());
        EXPECT_FALSE(disk.Undoing());
        ASSERT_TRUE(disk.UndoSwap());
        EXPECT_TRUE(disk.Undoing());
    }
    auto lost = Read();
    EXPECT_TRUE(lost.Undoing());
    EXPECT_TRUE(lost.DamagedJournalNamesAll()) << ReadFile(install / ".local_list.txt.swap");
    EXPECT_EQ((std::vector<std::string>{"a.txt", "sub/b.txt"}), SpellingsOf(lost.DamagedJournalEntries()));
    EXPECT_EQ(std::vector<std::string>{"d"}, SpellingsOf(lost.DamagedJournalClears()));

    WriteFile(install / "tmp/.swap", "./a.txt,2\nclear ./d\nend 0000");
    {
        auto disk = Read();
        EXPECT_FALSE(disk.Undoing());
        ASSERT_TRUE(disk.UndoSwap());
    }
    auto damaged = Read();
    EXPECT_TRUE(damaged.Undoing()) << Journal();
    EXPECT_EQ(Patchwell::DiskState::Journal::Damaged, damaged.JournalState());
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, SpellingsOf(damaged.DamagedJournalEntries()));
    EXPECT_EQ(std::vector<std::string>{"d"}, SpellingsOf(damaged.DamagedJournalClears()));
}

// Every move of a swap is written down at once, before the first: its files
// with the sums of their new bytes (and of the old bytes they replace, where
// the journal keeps them), and its renames, each file one entry with both
// its spellings, and the length of the old bytes where they are not the new
// ones. The journal and the mark read back alike; a damaged journal gives
// each sum line that reads whole, and none for one cut short (its file is
// then told by its name alone), nor a length cut short.
TEST_F(DiskStateTest, TheSwapsMovesAreWrittenDownAtOnceWithTheSumsOfTheirNewBytes)
{
    using Patchwell::InstallName;
    WriteFile(install / "local_list.txt", "./Data/f.dat,1\n");
    Patchwell::SwapEntries files;
    auto& a = files.emplace(InstallName("a.txt"), Patchwell::SwapEntry(InstallName("a.txt"))).first->second;
    a.newBytes = Patchwell::FileSum{12, 0xdeadbeef};
    a.oldBytes = Patchwell::FileSum{12, 0xfeedface};
    auto& b = files.emplace(InstallName("sub/b.txt"), Patchwell::SwapEntry(InstallName("sub/b.txt"))).first->second;
    b.newBytes = Patchwell::FileSum{0, 0};
    b.oldLength = 123456;
    files.emplace(InstallName("data/f.dat"), Patchwell::SwapEntry(InstallName("Data/f.dat")));
    const auto sumsOf = [](const Patchwell::DiskState& disk) {
        std::vector<std::string> lines;
        for (const auto& [file, entry] : disk.JournalFiles())
        {
            for (const auto& [kind, sum] : {std::pair{" ", &entry.newBytes}, std::pair{" old ", &entry.oldBytes}})
                if (*sum)
                    lines.push_back(file.Spelling() + kind + Patchwell::ToText(**sum));
            if (entry.oldLength)
                lines.push_back(file.Spelling() + " oldlength " + std::to_string(*entry.oldLength));
        }
        return lines;
    };
    const std::vector<std::string> both{
        "a.txt 12:deadbeef", "a.txt old 12:feedface", "sub/b.txt 0:00000000", "sub/b.txt oldlength 123456"};
    {
        auto disk = Read();
        ASSERT_TRUE(disk.BeginSwap(entries, {}, files));
    }
    const auto journal = Read();
    EXPECT_EQ(EntriesOf(entries), EntriesOf(journal.JournalEntries())) << Journal();
    EXPECT_EQ(1u, journal.JournalRespellings().size());
    EXPECT_EQ(both, sumsOf(journal)) << Journal();

    const std::string text = Journal();
    fs::remove(install / "tmp/.swap");
    const auto lost = Read();
    // The mark keeps every sum: the journal is read from it, on its way.
    EXPECT_EQ(Patchwell::DiskState::Journal::Whole, lost.JournalState()) << "from the mark";
    EXPECT_FALSE(lost.JournalPlaced());
    EXPECT_EQ(EntriesOf(entries), EntriesOf(lost.JournalEntries())) << "from the mark";
    EXPECT_EQ(1u, lost.JournalRespellings().size()) << "from the mark";
    EXPECT_EQ(both, sumsOf(lost)) << "from the mark";
    // A mark as an earlier updater wrote it, without the sums, tells only
    // which files the swap may have touched.
    const std::string mark = ReadFile(install / ".local_list.txt.swap");
    WriteFile(install / ".local_list.txt.swap", PatchwellTest::WithoutLines(mark, "bytes "));
    const auto earlier = Read();
    EXPECT_EQ(Patchwell::DiskState::Journal::Damaged, earlier.JournalState());
    EXPECT_EQ((std::vector<std::string>{"a.txt", "sub/b.txt"}), SpellingsOf(earlier.DamagedJournalEntries()));
    WriteFile(install / ".local_list.txt.swap", mark);

    WriteFile(install / "tmp/.swap", text.substr(0, text.find("sub/b.txt|") + 14));
    EXPECT_EQ((std::vector<std::string>{"a.txt 12:deadbeef", "a.txt old 12:feedface"}), sumsOf(Read()))
        << "a journal cut in a sum";
    const std::string length = "oldlength ./sub/b.txt|123456\n";
    ASSERT_NE(std::string::npos, text.find(length)) << text;
    WriteFile(install / "tmp/.swap", text.substr(0, text.find(length) + length.size() - 5));
    EXPECT_EQ((std::vector<std::string>{"a.txt 12:deadbeef", "a.txt old 12:feedface", "sub/b.txt 0:00000000"}),
        sumsOf(Read()))
        << "a journal cut in a length";
    WriteFile(install / "tmp/.swap", text.substr(0, text.find(length) + length.size()));
    EXPECT_EQ(both, sumsOf(Read())) << "a journal cut after a length";
}

// The files the swap renames to the list's spelling are named in the journal
// and the mark before the first rename, and read back from either, each line
// that reads whole of a damaged journal too (one cut short names no rename);
// once the swap is recorded, the record names each file by its new spelling.
TEST_F(DiskStateTest, TheFilesTheSwapRenamesAreNamedInTheJournalAndTheMark)
{
    using Patchwell::InstallName;
    WriteFile(install / "local_list.txt", "./Data/f.dat,1\n./README.txt,1\n");
    const Patchwell::SwapEntries respellings{
        {InstallName("data/f.dat"), Patchwell::SwapEntry(InstallName("Data/f.dat"))},
        {InstallName("Readme.txt"), Patchwell::SwapEntry(InstallName("README.txt"))}};
    const auto renames = [](const Patchwell::DiskState& disk) {
        std::vector<std::string> lines;
        for (const auto& [to, from] : disk.JournalRespellings())
            lines.push_back(from.Spelling() + " -> " + to.Spelling());
        return lines;
    };
    const std::vector<std::string> both{"Data/f.dat -> data/f.dat", "README.txt -> Readme.txt"};
    {
        auto disk = Read();
        ASSERT_TRUE(disk.BeginSwap(entries, {}, respellings));
    }
    {
        auto disk = Read();
        EXPECT_EQ(both, renames(disk)) << Journal();
        EXPECT_TRUE(disk.JournalSwaps());
    }
    const std::string journal = Journal();
    fs::remove(install / "tmp/.swap");
    EXPECT_EQ(both, renames(Read())) << "from the mark";
    WriteFile(install / "tmp/.swap", "respell ./Data/f.dat|./data/f.dat\nrespell ./README.txt|./Readme");
    EXPECT_EQ(std::vector<std::string>{"Data/f.dat -> data/f.dat"}, renames(Read())) << "a damaged journal";

    WriteFile(install / "tmp/.swap", journal);
    auto disk = Read();
    Patchwell::DiskState::SwapOutcome outcome;
    outcome.respelled = {InstallName("data/f.dat"), InstallName("Readme.txt")};
    ASSERT_TRUE(disk.EndSwap(outcome));
    EXPECT_EQ((Entries{{"./Readme.txt", "1"}, {"./data/f.dat", "1"}}), EntriesOf(ReadFile(install / "local_list.txt")));
    EXPECT_FALSE(fs::exists(install / "tmp/.swap"));
    EXPECT_TRUE(renames(Read()).empty());
}

// The record of downloads trusts what a flush reached: downloads recorded
// after the last flush (a run killed before it, or a power cut) are deleted
// and fetched again, as is one whose file is gone; a last line cut short goes
// before the record grows.
TEST_F(DiskStateTest, DownloadsAreTrustedOnlyOnceAFlushReachedThem)
{
    WriteFile(install / "tmp/flushed.txt", "whole");
    WriteFile(install / "tmp/sub/unflushed.txt", "perhaps empty after a power cut");
    WriteFile(install / "tmp/cut.txt", "a line cut short names it");
    WriteFile(install / "tmp/.downloads", "./flushed.txt,1\n./gone.txt,1\nflushed\n./sub/unflushed.txt,1\n./cut.txt,1");
    {
        auto disk = Read();
        EXPECT_EQ((Entries{{"./flushed.txt", "1"}, {"./gone.txt", "1"}, {"./sub/unflushed.txt", "1"}}),
            EntriesOf(disk.Downloads()));
        disk.SettleDownloads();
        EXPECT_EQ((Entries{{"./flushed.txt", "1"}}), EntriesOf(disk.Downloads()));
        EXPECT_FALSE(fs::exists(install / "tmp/sub/unflushed.txt"));
        EXPECT_EQ("a line cut short names it", ReadFile(install / "tmp/cut.txt")) << "no download of the record's";
        EXPECT_EQ("./flushed.txt,1\nflushed\n", ReadFile(install / "tmp/.downloads"));

        // Recorded before it takes its name; trusted once flushed.
        ASSERT_TRUE(disk.AddDownload(Patchwell::InstallName("new.txt"), "2"));
        WriteFile(install / "tmp/new.txt", "new");
        EXPECT_EQ("./flushed.txt,1\nflushed\n./new.txt,2\n", ReadFile(install / "tmp/.downloads"));
        disk.FlushDownloads();
    }
    EXPECT_EQ("./flushed.txt,1\nflushed\n./new.txt,2\nflushed\n", ReadFile(install / "tmp/.downloads"));
    auto disk = Read();
    disk.SettleDownloads();
    EXPECT_EQ((Entries{{"./flushed.txt", "1"}, {"./new.txt", "2"}}), EntriesOf(disk.Downloads()));
}

// The record of downloads keeps each download's sum beside its entry. A
// download that no longer holds the bytes its sum tells (a power cut cut it
// short) is deleted and its entry dropped; a sum line that is cut short,
// holds no sum, names a name the rule refuses, names no entry, names the
// entry in another spelling or comes before a later download of the same
// file gives no sum (the file is then read for it), and never drops a whole
// download.
TEST_F(DiskStateTest, ADownloadIsToldByTheSumOfItsBytesWhereTheRecordKeepsOne)
{
    Patchwell::FileSum whole;
    whole.Add("whole");
    const std::string sum = Patchwell::ToText(whole);
    for (const auto& name : {"kept.txt", "cut.txt", "later.txt", "garbage.txt", "refused.txt", "Spelt.txt", "none.txt"})
        WriteFile(install / ("tmp/" + std::string(name)), "whole");
    fs::resize_file(install / "tmp/cut.txt", 2);
    WriteFile(install / "tmp/.downloads",
        "./kept.txt,1\nbytes ./kept.txt|" + sum + "\n./cut.txt,1\nbytes ./cut.txt|" + sum +
            "\n./later.txt,1\nbytes ./later.txt|5:00000000\n./later.txt,2\n./garbage.txt,1\nbytes ./garbage.txt|five\n"
            "./refused.txt,1\nbytes ./../refused.txt|" + sum + "\n./spelt.txt,1\nbytes ./Spelt.txt|5:00000000\n"
            "./none.txt,1\nbytes ./nowhere.txt|" + sum + "\nbytes ./none.txt|" + sum.substr(0, 3) + "\nflushed\n");
    auto disk = Read();
    EXPECT_NE(nullptr, disk.SumOfDownload(Patchwell::InstallName("kept.txt")));
    for (const auto* name : {"later.txt", "garbage.txt", "refused.txt", "spelt.txt", "none.txt"})
        EXPECT_EQ(nullptr, disk.SumOfDownload(Patchwell::InstallName(name))) << name;
    disk.SettleDownloads();
    EXPECT_EQ((Entries{{"./garbage.txt", "1"}, {"./kept.txt", "1"}, {"./later.txt", "2"}, {"./none.txt", "1"},
                  {"./refused.txt", "1"}, {"./spelt.txt", "1"}}),
        EntriesOf(disk.Downloads()));
    EXPECT_FALSE(fs::exists(install / "tmp/cut.txt")) << "cut short since its run";
    EXPECT_EQ("whole", ReadFile(install / "tmp/kept.txt"));
}

// A record that stands but cannot be read stops the run: it is never taken
// for a missing one and written over. What holds no record of the
// updater's where one goes (a link that leads nowhere or to a folder, a
// folder in the download folder) goes with a line, and the run reads on; a
// folder at the swap's mark, in the installation, is the user's to remove,
// and the line says so.
TEST_F(DiskStateTest, WhatStandsWhereARecordGoesEitherGoesOrStopsTheRun)
{
    struct Case
    {
        const char* record;
        bool folder; // else a link that leads nowhere
        // The problem's end, or empty when the run reads on.
        std::string stops;
    };
    const Case cases[] = {
        {"local_list.txt", true, ": Is a directory"},
        {"local_list.txt", false, ": No such file or directory"},
        {".local_list.txt.swap", true,
            ": Is a directory: the updater keeps the mark of its swap there: remove the "
            "folder, and the next run goes on"},
        {".local_list.txt.swap", false, ""},
        {"tmp/.downloads", true, ""},
        {"tmp/.downloads", false, ""},
        {"tmp/.swap", true, ""},
        {"tmp/.swap", false, ""},
        {"tmp/.refused", true, ""},
        {"tmp/.refused", false, ""},
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        fs::create_directories(folder / "tmp");
        if (c.folder)
            WriteFile(folder / c.record + "/kept", "what a folder holds");
        else
            fs::create_symlink(folder / "nowhere", folder / c.record);
        const std::string what = std::string(c.record) + (c.folder ? ", a folder" : ", a link");
        Patchwell::DiskState disk = Unread(folder.Path());
        std::string problem;
        EXPECT_EQ(c.stops.empty(), disk.Read(problem)) << what;
        if (!c.stops.empty())
        {
            EXPECT_EQ("cannot read " + folder / c.record + c.stops, problem) << what;
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder / c.record))) << what << ": it stays";
            continue;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / c.record))) << what << ": it goes";
        EXPECT_EQ(std::vector<std::string>{"removed the " + std::string(c.folder ? "folder" : "link") + " at " +
                                           folder / c.record + ", where the updater keeps a record of its own (" +
                                           (c.folder ? "Is a directory" : "No such file or directory") + ")"},
            disk.TakeLines())
            << what;
    }
    // One far larger than any record of the updater's is not read into memory.
    TempFolder folder;
    fs::create_directories(folder / "tmp");
    WriteFile(folder / "tmp/.downloads", "./a,1\n");
    fs::resize_file(folder / "tmp/.downloads", 1ull << 30);
    Patchwell::DiskState disk = Unread(folder.Path());
    std::string problem;
    EXPECT_FALSE(disk.Read(problem));
    EXPECT_EQ("cannot read " + folder / "tmp/.downloads" + ": File too large", problem);
}

// A value read back from the record of downloads is the value written: one
// that a server's "\r\r\n" line ends in "\r" keeps it.
TEST_F(DiskStateTest, AValueReadBackFromTheDownloadsRecordIsTheValueWritten)
{
    const Patchwell::FileList written = FileListOf({{"./a.txt", "2\r"}, {"./b.txt", "v\r,\r"}, {"./c.txt", "3"}});
    {
        auto disk = Read();
        for (const auto& [name, value] : written)
            ASSERT_TRUE(disk.AddDownload(name, value));
        ASSERT_TRUE(disk.FlushDownloads());
    }
    EXPECT_EQ(EntriesOf(written), EntriesOf(Read().Downloads()));
}

// Every name of the three records passes the rule the list's names pass:
// an entry that fails it is dropped with a line naming the record, the entry
// and why, and so is a second spelling of one file in the record of
// installed files. One of a record of the previous release in the download
// folder is dropped like any other, whatever form its name has; the record
// of downloads is mended once the downloads are settled.
TEST_F(DiskStateTest, AnEntryOfARecordThatFailsTheNameRuleIsDropped)
{
    {
        auto disk = Read();
        ASSERT_TRUE(disk.BeginSwap(FileListOf({{"./ok.txt", "1"}})));
    }
    // Written by hand: no run writes a name the rule refuses.
    const std::string written = ReadFile(install / "tmp/.swap");
    WriteFile(install / "tmp/.swap", "../out.txt,1\n./sub/_a.txt,1\n" + written);
    WriteFile(install / "local_list.txt", "./ok.txt,1\n/etc/passwd,1\n./tmp/in.txt,1\n./new_b.txt,1\n./OK.txt,2\n");
    WriteFile(install / "tmp/.downloads",
        "./ok.txt,1\n./data/.hidden,1\n./data/../../x,1\n/x,1\n././x,1\n./ok.txt/..,1\nflushed\n");
    auto disk = Read();
    const Entries ok{{"./ok.txt", "1"}};
    EXPECT_EQ(Patchwell::DiskState::Journal::Damaged, disk.JournalState()) << "its checksum no longer holds";
    EXPECT_EQ(ok, EntriesOf(disk.Installed()));
    EXPECT_EQ(ok, EntriesOf(disk.Downloads()));
    const std::string record = install / "local_list.txt";
    const std::string downloads = install / "tmp/.downloads";
    const std::string journal = install / "tmp/.swap";
    const std::string reserved = ": the swap keeps names beginning with \"_\" or \"new_\" for its own";
    EXPECT_EQ((std::vector<std::string>{
                  "dropped \"/etc/passwd\" from " + record + ": it leads out of the installation",
                  "dropped \"./tmp/in.txt\" from " + record + ": it lies in the updater's download folder",
                  "dropped \"./new_b.txt\" from " + record + reserved,
                  "dropped \"./OK.txt\" from " + record + ": it names the file of \"./ok.txt\"",
                  "dropped \"./data/.hidden\" from " + downloads +
                      ": it is hidden: the updater keeps hidden names for its own",
                  "dropped \"./data/../../x\" from " + downloads + ": it leads out of the installation",
                  "dropped \"/x\" from " + downloads + ": it leads out of the installation",
                  "dropped \"././x\" from " + downloads + ": it leads out of the installation",
                  "dropped \"./ok.txt/..\" from " + downloads + ": it leads out of the installation",
                  "dropped \"../out.txt\" from " + journal + ": it leads out of the installation",
                  "dropped \"./sub/_a.txt\" from " + journal + reserved,
              }),
        disk.TakeLines());
    WriteFile(install / "tmp/ok.txt", "downloaded");
    disk.SettleDownloads();
    EXPECT_EQ("./ok.txt,1\nflushed\n", ReadFile(downloads));
}

// The file of a download whose name the rule now refuses is no download the
// record knows: it goes from the download folder, whatever the rule refuses
// of its name, while a name leading out of it is never acted on.
TEST_F(DiskStateTest, TheFileOfARefusedDownloadGoesFromTheDownloadFolder)
{
    WriteFile(install / "tmp/x.", "a name the platform cannot keep");
    WriteFile(install / "tmp/nul.txt", "a device's name");
    WriteFile(install / "tmp/kept.txt", "no entry names it");
    WriteFile(install / "tmp/.downloads", "./x.,1\n./nul.txt,1\n./../tmp/kept.txt,1\nflushed\n");
    auto disk = Read();
    disk.SettleDownloads();
    EXPECT_FALSE(fs::exists(install / "tmp/x."));
    EXPECT_FALSE(fs::exists(install / "tmp/nul.txt"));
    EXPECT_EQ("no entry names it", ReadFile(install / "tmp/kept.txt"));
}

// A record of a million names the rule refuses costs a few lines and holds
// none of them: the first are told, the rest counted.
TEST_F(DiskStateTest, ARecordOfManyRefusedNamesIsToldInBoundedLines)
{
    std::string text = "./ok.txt,1\n";
    for (int i = 0; i < 100000; ++i)
        text += "./_" + std::to_string(i) + ",1\n";
    WriteFile(install / "local_list.txt", text);
    auto disk = Read();
    EXPECT_EQ((Entries{{"./ok.txt", "1"}}), EntriesOf(disk.Installed()));
    const auto lines = disk.TakeLines();
    ASSERT_EQ(Patchwell::BoundedLines::kShown + 1, lines.size());
    EXPECT_EQ("and " + std::to_string(100000 - Patchwell::BoundedLines::kShown) + " more entries dropped from " +
                  install / "local_list.txt",
        lines.back());
    EXPECT_TRUE(disk.TakeLines().empty()) << "told once";
}
}
