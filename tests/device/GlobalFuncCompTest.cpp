/*
 * Exercises the global-functions component from Lua through the shared fixture: asynchronous
 * writes and unpacks on the thread pool, the end of the file-task queue, picture saving, and the
 * string, random, tick and service helpers. A Lua chunk queues the work on the pool, the pool does
 * it, and the Lua callback then runs on a later frame. Tests that need work to wait behind a call
 * hold the pool with PoolHeld, or use the archive placing hook, to change folders between the
 * check and the write. Refusals are read from a TraceCapture, and the tick clock is advanced so
 * that each refusal falls in its own repeat interval and no flood limit swallows it.
 */
#include "GlobalFuncCompFixture.h"

#include "Selvane/DebugComp.h"
#include "Selvane/FileTaskQueue.h"

#include "Orrin/Base64.h"
#include "Orrin/Random.h"
#include "Orrin/TickCount.h"
#include "archive/ZipExtract.h"
#include "cocos2d/Image.h"
#include "os/DebugOutput.h"

#include "TestSupport/PngBuilder.h"
#include "TestSupport/TraceCapture.h"
#include "TestSupport/UnremovableFile.h"
#include "TestSupport/ZipBuilder.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace
{
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Uses the fixture unchanged, for helpers that need no file-work state.
class GlobalFuncBasicsTest : public GlobalFuncTest::Fixture
{};

// Unzip and write on the pool; each callback records "<tag> <ok>" in the Lua list "done".
class GlobalFuncFileWorkTest : public GlobalFuncTest::Fixture
{
protected:
    // Done(tag) builds a callback that appends "<tag> <ok>" to done, so tests can see both which
    // call answered and its result.
    GlobalFuncFileWorkTest()
    {
        EXPECT_EQ(
            "", Run("done = {}\n"
                    "function Done(tag) return function(ok) done[#done + 1] = tag .. ' ' .. tostring(ok) end end"));
    }

    // Wraps text in Lua single quotes without escaping, so a backslash in the text begins a Lua
    // escape sequence; this is why the cases spell one backslash as four in C++.
    std::string Lua(const std::string& text) const { return "'" + text + "'"; }
};

TEST_F(GlobalFuncFileWorkTest, WritesLandInsideTheWritableFolderOrAreRefused)
{
    std::filesystem::create_directories(Writable() + "notes");
    struct Case
    {
        std::string path;
        bool ok;
        std::string written; // relative to the scratch folder, when ok
        std::string refused = {}; // why, which a warning tells, when refused at the call
    };
    // The missing folder is not created, and its write fails on the pool with no warning; only the
    // four rows with a reason are refused at the call.
    const std::vector<Case> cases = {
        {"notes/a.txt", true, "writable/notes/a.txt"},
        {"notes\\\\b.txt", true, "writable/notes/b.txt"}, // a Lua literal: one backslash
        {Writable() + "notes/c.txt", true, "writable/notes/c.txt"},
        {"./w1.txt", true, "writable/w1.txt"},
        {"./notes/./w2.txt", true, "writable/notes/w2.txt"},
        {"missing/d.txt", false, ""},
        {"../outside/e.txt", false, "", "it leads out of its folder"},
        {Outside() + "f.txt", false, "", "it is an absolute path"},
        {"notes/../../outside/g.txt", false, "", "it leads out of its folder"},
        {"", false, "", "it is empty"},
    };
    TestSupport::TraceCapture trace;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        // Each refusal in an interval of its own, not one of a flood.
        Orrin::TickCountManager::Instance().Advance(Selvane::DebugComp::RepeatIntervalMs);
        // Each write carries its index both in its text and in its tag, so results and file
        // contents can be matched to their cases in any order of completion.
        ASSERT_EQ("", Run("G:WriteFileAsync(" + Lua(cases[i].path) + ", 'text " + std::to_string(i) + "', Done('" +
                          std::to_string(i) + "'))"));
    }
    ASSERT_TRUE(FramesUntilLua("#done == " + std::to_string(cases.size())));

    std::vector<std::string> done = List("done");
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        EXPECT_NE(done.end(), std::find(done.begin(), done.end(), std::to_string(i) + (c.ok ? " true" : " false")))
            << c.path;
        if (c.ok)
        {
            EXPECT_EQ("text " + std::to_string(i), Read(c.written)) << c.path;
        }
        // A row with a reason must be warned about exactly once, and a row without one never.
        EXPECT_EQ(c.refused.empty() ? 0u : 1u,
            trace.Count("WARNING: Selvane::GlobalFuncComp::WriteFileAsync - refused \"" + c.path +
                        "\": not a path below the writable folder " + Writable() + ": " + c.refused))
            << c.path;
    }
    const auto texts = trace.Texts();
    // Four refusal warnings in all, so the missing folder and the accepted paths add none.
    EXPECT_EQ(4, std::count_if(texts.begin(), texts.end(),
                     [](const std::string& text) { return text.find("refused") != std::string::npos; }))
        << trace.All();
    EXPECT_THAT(Entries("outside"), IsEmpty());
    EXPECT_FALSE(Exists("writable/missing"));
}

// Forty writes of 3000 bytes or so to one file finish in call order, and the file holds the last
// one whole.
TEST_F(GlobalFuncFileWorkTest, WritesToOnePathRunInCallOrderSoTheLastOneIsKept)
{
    Write("writable/state.txt", "old");
    ASSERT_EQ("", Run("for i = 1, 40 do G:WriteFileAsync('state.txt', string.rep('v' .. i, 1000), Done(i)) end"));
    ASSERT_TRUE(FramesUntilLua("#done == 40"));

    std::vector<std::string> expected;
    for (int i = 1; i <= 40; ++i)
        expected.push_back(std::to_string(i) + " true");
    // The callbacks come back 1 through 40 in turn, not in whatever order the pool happened to
    // finish.
    EXPECT_EQ(expected, List("done")) << "results come back in call order";
    std::string last;
    for (int i = 0; i < 1000; ++i)
        last += "v40";
    EXPECT_EQ(last, Read("writable/state.txt"));
    // Only the target is left, so each write's temporary file was moved into place or removed.
    EXPECT_THAT(Entries("writable"), ElementsAre("state.txt")) << "no temporary file is left behind";
}

// A good archive unpacks into any spelling of a folder below the writable folder; a bad archive, a
// missing one or an outside target fails and creates no target folder.
TEST_F(GlobalFuncFileWorkTest, ArchivesUnpackIntoTheFolderOrChangeNothing)
{
    TestSupport::WriteZip(Writable() + "good.zip", {{"data/", ""}, {"data/a.txt", "alpha"}, {"b.txt", "beta"}});
    // Holds one harmless entry and one that climbs out; the whole archive is refused, so even
    // fine.txt must not appear.
    TestSupport::WriteZip(Writable() + "evil.zip", {{"fine.txt", "fine"}, {"../outside/evil.txt", "evil"}});
    TestSupport::WriteZip(Writable() + "dot.zip", {{"from-dot/a.txt", "dot"}});
    TestSupport::WriteZip(Writable() + "dot-slash.zip", {{"from-dot-slash/a.txt", "dot slash"}});
    TestSupport::WriteZip(Writable() + "dot-backslash.zip", {{"from-dot-backslash/a.txt", "dot backslash"}});
    Write("writable/text.zip", "this is no archive");
    struct Case
    {
        std::string archive;
        std::string folder;
        bool ok;
    };
    // Rows with folder "." and its spellings unpack into the writable folder itself, which is why
    // their entries sit in differently named subfolders.
    const std::vector<Case> cases = {
        {Writable() + "good.zip", "unpacked", true},
        {Writable() + "good.zip", Writable(), true},
        {Writable() + "good.zip", "./dot", true},
        {Writable() + "good.zip", "./sub/./dot", true},
        // The writable folder itself, by a relative name.
        {Writable() + "dot.zip", ".", true},
        {Writable() + "dot-slash.zip", "./", true},
        {Writable() + "dot-backslash.zip", ".\\\\", true}, // a Lua literal: one backslash
        {Writable() + "text.zip", "from-text", false},
        {Writable() + "evil.zip", "from-evil", false},
        {Writable() + "missing.zip", "from-missing", false},
        {Writable() + "good.zip", "../outside", false},
        {Writable() + "good.zip", Outside(), false},
        {Writable() + "good.zip", "..", false},
        {Writable() + "good.zip", "./..", false},
        {Writable() + "good.zip", "../", false},
    };
    TestSupport::TraceCapture trace;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        // Each refusal in an interval of its own, not one of a flood: the
        // engine tells of a failed unpack on the pool, so its answer is
        // awaited before the next interval.
        Orrin::TickCountManager::Instance().Advance(Selvane::DebugComp::RepeatIntervalMs);
        ASSERT_EQ("", Run("G:UnzipAsync(" + Lua(cases[i].archive) + ", " + Lua(cases[i].folder) + ", Done('" +
                          std::to_string(i) + "'))"));
        // The test waits for this answer before the next case, because a failed unpack is reported
        // from the pool and must not share the next interval.
        ASSERT_TRUE(FramesUntilLua("#done == " + std::to_string(i + 1)));
    }
    ASSERT_TRUE(FramesUntilLua("#done == " + std::to_string(cases.size())));

    std::vector<std::string> done = List("done");
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_NE(
            done.end(), std::find(done.begin(), done.end(), std::to_string(i) + (cases[i].ok ? " true" : " false")))
            << cases[i].archive << " into " << cases[i].folder;
    EXPECT_EQ("alpha", Read("writable/unpacked/data/a.txt"));
    EXPECT_EQ("beta", Read("writable/unpacked/b.txt"));
    EXPECT_EQ("beta", Read("writable/b.txt"));
    EXPECT_EQ("alpha", Read("writable/dot/data/a.txt"));
    EXPECT_EQ("beta", Read("writable/sub/dot/b.txt"));
    EXPECT_EQ("dot", Read("writable/from-dot/a.txt"));
    EXPECT_EQ("dot slash", Read("writable/from-dot-slash/a.txt"));
    EXPECT_EQ("dot backslash", Read("writable/from-dot-backslash/a.txt"));
    for (const std::string& folder :
        {std::string("../outside"), std::string(".."), std::string("./.."), std::string("../")})
        EXPECT_EQ(
            1u, trace.Count("WARNING: Selvane::GlobalFuncComp::UnzipAsync - refused \"" + folder +
                            "\": not a path below the writable folder " + Writable() + ": it leads out of its folder"))
            << trace.All();
    // Only the outside targets are warned about at the call; text, evil and missing archives fail
    // later on the pool.
    EXPECT_EQ(1u, trace.Count("WARNING: Selvane::GlobalFuncComp::UnzipAsync - refused \"" + Outside() +
                              "\": not a path below the writable folder " + Writable() + ": it is an absolute path"))
        << trace.All();
    for (const char* untouched : {"writable/from-text", "writable/from-evil", "writable/from-missing"})
        EXPECT_FALSE(Exists(untouched)) << untouched;
    EXPECT_THAT(Entries("outside"), IsEmpty());
}

// An installation in a system folder: the writable folder may be written,
// the folder it lies in may not.
TEST_F(GlobalFuncFileWorkTest, AnArchiveUnpacksIntoTheWritableFolderItselfWhoseParentCannotBeWritten)
{
    TestSupport::WriteZip(Writable() + "pack.zip", {{"data/a.txt", "alpha"}, {"b.txt", "beta"}});
    {
        // Writable() ends in a slash, so the first parent_path strips only the slash and the
        // second gives the scratch folder.
        TestSupport::UnwritableFolder parent(std::filesystem::path(Writable()).parent_path().parent_path());
        // A system that cannot lock the folder against writes skips the test rather than passing
        // without its condition.
        if (!parent.Held())
            GTEST_SKIP() << "no way to keep the scratch folder from being written here";
        ASSERT_EQ("", Run("G:UnzipAsync(" + Lua(Writable() + "pack.zip") + ", " + Lua(Writable()) + ", Done('w'))"));
        ASSERT_TRUE(FramesUntilLua("#done == 1"));
    }
    EXPECT_THAT(List("done"), ElementsAre("w true"));
    EXPECT_EQ("alpha", Read("writable/data/a.txt"));
    EXPECT_EQ("beta", Read("writable/b.txt"));
    // Exactly the archive's entries plus the archive, so no staging folder or piece was left in
    // the writable folder.
    EXPECT_THAT(Entries("writable"), ElementsAre("b.txt", "data", "data/a.txt", "pack.zip"));
}

// Names up to the file system's 255 bytes: whatever is written beside a file
// on its way into place must fit there too.
TEST_F(GlobalFuncFileWorkTest, NamesAsLongAsTheFileSystemTakesAreWrittenAndUnpacked)
{
    const std::vector<std::size_t> sizes{245, 250, 255};
    std::vector<TestSupport::ZipEntry> entries;
    for (std::size_t size : sizes)
    {
        const std::string name(size, 'w');
        ASSERT_EQ("", Run("G:WriteFileAsync(" + Lua(name) + ", 'written', Done('" + std::to_string(size) + "'))"));
        entries.push_back({"unpacked/" + std::string(size, 'u'), "unpacked"});
    }
    TestSupport::WriteZip(Writable() + "long.zip", entries);
    ASSERT_EQ("", Run("G:UnzipAsync(" + Lua(Writable() + "long.zip") + ", " + Lua(Writable()) + ", Done('unzip'))"));
    ASSERT_TRUE(FramesUntilLua("#done == 4"));

    EXPECT_THAT(List("done"), UnorderedElementsAre("245 true", "250 true", "255 true", "unzip true"));
    for (std::size_t size : sizes)
    {
        EXPECT_EQ("written", Read("writable/" + std::string(size, 'w'))) << size;
        EXPECT_EQ("unpacked", Read("writable/unpacked/" + std::string(size, 'u'))) << size;
    }
    // Eight entries: the three written files, the long.zip archive, the unpacked folder and its
    // three files.
    EXPECT_EQ(8u, Entries("writable").size()) << "nothing left beside";
}

// Every spelling that names the writable folder unpacks into it, also where
// the system's writable path is itself a link to the folder.
TEST_F(GlobalFuncFileWorkTest, EverySpellingOfTheWritableFolderUnpacksIntoIt)
{
    for (const bool linked : {false, true})
    {
        std::string writable = Writable();
        if (linked)
        {
            // The link lives in the scratch folder beside writable, so paths through it reach the
            // same files.
            const auto link = std::filesystem::path(Writable()).parent_path().parent_path() / "linked";
            std::filesystem::create_directory_symlink(Writable(), link);
            writable = link.string() + "/";
            cocos2d::FileUtils::getInstance()->setWritablePath(writable);
        }
        // The spellings cover "." and its variants, the path with and without its slash, and the
        // path with "." or an extra slash after it.
        const std::vector<std::string> spellings = {".", "./", ".\\\\", "./.", "././", ".//", writable,
            writable.substr(0, writable.size() - 1), writable + ".", writable + "./", writable + "./.", writable + "/"};
        ASSERT_EQ("", Run("done = {}"));
        for (std::size_t i = 0; i < spellings.size(); ++i)
        {
            const std::string name = (linked ? "linked" : "real") + std::to_string(i);
            // Archives are always written through the real path, while the call names them through
            // the spelling under test.
            TestSupport::WriteZip(Writable() + name + ".zip", {{name + "/a.txt", name}});
            ASSERT_EQ("", Run("G:UnzipAsync(" + Lua(writable + name + ".zip") + ", " + Lua(spellings[i]) + ", Done('" +
                              std::to_string(i) + "'))"));
        }
        ASSERT_TRUE(FramesUntilLua("#done == " + std::to_string(spellings.size())));
        const auto done = List("done");
        for (std::size_t i = 0; i < spellings.size(); ++i)
        {
            const std::string name = (linked ? "linked" : "real") + std::to_string(i);
            EXPECT_NE(done.end(), std::find(done.begin(), done.end(), std::to_string(i) + " true"))
                << spellings[i] << (linked ? " (through a link)" : "");
            EXPECT_EQ(name, Read("writable/" + name + "/a.txt")) << spellings[i] << (linked ? " (through a link)" : "");
        }
    }
    EXPECT_THAT(Entries("outside"), IsEmpty());
}

// The check and the write are one act: a folder renamed away and swapped for
// a link out between the call and its work makes the call fail, and nothing
// is written outside nor into the folder moved away.
TEST_F(GlobalFuncFileWorkTest, AFolderSwappedForALinkAfterTheCallTakesNothingOut)
{
    std::filesystem::create_directories(Writable() + "notes");
    Write("writable/dest/old.txt", "old");
    TestSupport::WriteZip(Writable() + "one.zip", {{"new.txt", "unpacked"}});
    {
        // With the pool held, both calls have been checked and queued, but not run, when the
        // folders are swapped below.
        GlobalFuncTest::PoolHeld held;
        ASSERT_EQ("", Run("G:WriteFileAsync('notes/a.txt', 'written', Done('write'))\n"
                          "G:UnzipAsync(" +
                          Lua(Writable() + "one.zip") + ", 'dest', Done('unzip'))"));
        // Each folder is renamed away and a link to the outside folder takes its name, all before
        // any work starts.
        for (const char* folder : {"notes", "dest"})
        {
            std::filesystem::rename(Writable() + folder, Writable() + folder + "-moved");
            std::filesystem::create_directory_symlink(Outside(), Writable() + folder);
        }
    }
    ASSERT_TRUE(FramesUntilLua("#done == 2"));
    EXPECT_THAT(List("done"), UnorderedElementsAre("write false", "unzip false"));
    EXPECT_THAT(Entries("outside"), IsEmpty());
    EXPECT_THAT(Entries("writable/notes-moved"), IsEmpty());
    EXPECT_THAT(Entries("writable/dest-moved"), ElementsAre("old.txt"));
}

// A destination renamed away, or swapped for a link out, while a large
// archive is placed: the call fails, and the folder keeps, wherever it went,
// no staging folder, no piece and none of the files placed.
TEST_F(GlobalFuncFileWorkTest, ADestinationMovedWhileAnArchiveIsPlacedKeepsNothingOfIt)
{
    std::vector<TestSupport::ZipEntry> entries{{"old.txt", "replaced"}};
    // Three hundred entries make placing take long enough for the hook to act in the middle of it.
    for (int i = 0; i < 300; ++i)
        entries.push_back({"sub/" + std::to_string(i), "unpacked"});
    TestSupport::WriteZip(Writable() + "many.zip", entries);
    for (const bool link : {false, true})
    {
        Write("writable/dest/old.txt", "old");
        std::atomic<bool> moved{false};
        // The hook receives entry names; only at "sub/150" does it move the destination, and in
        // the second round it also leaves a link to the outside folder in its place.
        archive::SetPlacingHook([&](const std::string& entry) {
            if (entry != "sub/150")
                return;
            std::filesystem::rename(Writable() + "dest", Writable() + "moved");
            if (link)
                std::filesystem::create_directory_symlink(Outside(), Writable() + "dest");
            moved = true;
        });
        ASSERT_EQ("", Run("done = {} G:UnzipAsync(" + Lua(Writable() + "many.zip") + ", 'dest', Done('unzip'))"));
        const bool ended = FramesUntilLua("#done == 1");
        // Cleared before the assertion, so a timed-out wait cannot leave the hook set for later
        // tests.
        archive::SetPlacingHook({});
        ASSERT_TRUE(ended);
        EXPECT_TRUE(moved);
        EXPECT_THAT(List("done"), ElementsAre("unzip false")) << (link ? "swapped for a link" : "moved");
        EXPECT_THAT(Entries("outside"), IsEmpty());
        EXPECT_THAT(Entries("writable/moved"), ElementsAre("old.txt")) << (link ? "swapped for a link" : "moved");
        EXPECT_EQ("old", Read("writable/moved/old.txt"));
        // On a link, remove deletes only the link and not the outside folder; clearing both names
        // lets the next round start fresh.
        std::filesystem::remove(Writable() + "dest");
        std::filesystem::remove_all(Writable() + "moved");
    }
}

// Each refused archive says why, on the trace, with the names whole. Each
// comes in an interval of its own, so that the refusals' bound shows them all.
TEST_F(GlobalFuncFileWorkTest, AnUnzipRefusalSaysItsOwnReasonWithTheNamesWhole)
{
    std::filesystem::create_directory_symlink(Outside(), Writable() + "out");
    std::filesystem::create_directories(Writable() + "folder");
    Write("writable/file.txt", "a file");
    struct Case
    {
        std::string entry;
        std::string logged;
    };
    // The length 7 keeps the zero byte inside the name, and the log prints it escaped as \x00.
    const std::vector<Case> cases = {
        {std::string("a\0b.txt", 7), "refused entry name \"a\\x00b.txt\": it holds a zero byte"},
        {"../up.txt", "refused entry name \"../up.txt\": it leads out of its folder"},
        {"out/x.txt",
            "refused entry \"out/x.txt\": \"out\" in the target is a link leading outside it, which is not followed"},
        {"folder", "refused entry \"folder\": a folder of that name is in the way"},
        {"file.txt/x", "refused entry \"file.txt/x\": a file of the target stands where its folder must be"},
    };
    TestSupport::TraceCapture trace;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        Orrin::TickCountManager::Instance().Advance(Selvane::DebugComp::RepeatIntervalMs);
        // fine.txt comes before the bad entry in every archive, so it not showing up proves
        // nothing is placed when a later entry is refused.
        TestSupport::WriteZip(Writable() + std::to_string(i) + ".zip", {{"fine.txt", "fine"}, {cases[i].entry, "x"}});
        ASSERT_EQ("", Run("G:UnzipAsync(" + Lua(Writable() + std::to_string(i) + ".zip") + ", '.', Done('" +
                          std::to_string(i) + "'))"));
        ASSERT_TRUE(FramesUntilLua("#done == " + std::to_string(i + 1)));
    }
    const std::string log = trace.All();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(trace.HasLine("WARNING: cocos2d::FileUtils::unzipFile - refusing \"" + Writable() +
                                  std::to_string(i) + ".zip\": " + cases[i].logged))
            << log;
    // Each refusal is told by its own reason, so this wording never shows up on the trace.
    EXPECT_EQ(std::string::npos, log.find("leaves the target folder")) << log;
    EXPECT_FALSE(Exists("writable/fine.txt"));
    EXPECT_THAT(Entries("outside"), IsEmpty());
}

// The component let go of (as at a scene change) while unpacks still wait in
// their line: they run, and nothing speaks of failure.
TEST_F(GlobalFuncFileWorkTest, AnEndWithUnpacksStillQueuedSaysNothingOfFailure)
{
    TestSupport::WriteZip(Writable() + "pack.zip", {{"a.txt", "a"}});
    TestSupport::TraceCapture trace;
    // The weak pointer shows when the component has really been destroyed, without keeping it
    // alive.
    std::weak_ptr<Selvane::GlobalFuncComp> weak = comp;
    {
        GlobalFuncTest::PoolHeld held;
        // G = nil drops the script's hold, so that after the removal, the reset and garbage
        // collection nothing holds the component any more.
        ASSERT_EQ("", Run("for i = 1, 3 do G:UnzipAsync(" + Lua(Writable() + "pack.zip") +
                          ", 'dest', Done('unzip' .. i)) end\n"
                          "G = nil"));
        // The pool is let go once the component's end has begun.
        std::thread release([&] {
            // The release thread gives up after 20 seconds, so a component that never goes cannot
            // leave the pool held for good.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held.Release();
        });
        // The component manager lets it go in its next frame.
        Selvane::Baal::GetInstance()->GetCompMgr()->RemoveComp(Selvane::COMP_GLOBAL_FUNC);
        comp.reset();
        Run("collectgarbage()");
        EXPECT_TRUE(FramesUntil([&] { return weak.expired(); }));
        release.join();
    }
    ASSERT_TRUE(FramesUntilLua("#done == 3"));
    EXPECT_THAT(List("done"), ElementsAre("unzip1 true", "unzip2 true", "unzip3 true"));
    EXPECT_EQ("a", Read("writable/dest/a.txt"));
    // Neither FAIL nor a failure to unregister may appear, even though the component died with
    // work still queued.
    EXPECT_FALSE(trace.Contains("FAIL")) << trace.All();
    EXPECT_FALSE(trace.Contains("UnregisterScheduling() failed")) << trace.All();
}

// The end of the run as `game` orders it: the framework goes while the
// script's G still holds the component, then the end waits for the file
// tasks. The pool is busy until the wait has begun, so every task is still
// queued when the component's framework is gone.
TEST_F(GlobalFuncFileWorkTest, TheEndCarriesOutEveryTaskQueuedBeforeItWhileAScriptHoldsTheComponent)
{
    TestSupport::WriteZip(Writable() + "pack.zip", {{"a.txt", "a"}});
    TestSupport::TraceCapture trace;
    // Thirteen tasks: ten writes and three unpacks.
    const std::string waiting = "waiting for 13 queued file tasks, 20 s at most";
    GlobalFuncTest::PoolHeld held;
    ASSERT_EQ("", Run("for i = 1, 10 do G:WriteFileAsync('saved' .. i .. '.txt', 'text ' .. i, Done('write' .. i)) end\n"
                      "for i = 1, 3 do G:UnzipAsync(" +
                      Lua(Writable() + "pack.zip") + ", 'dest' .. i, Done('unzip' .. i)) end"));
    std::weak_ptr<Selvane::GlobalFuncComp> weak = comp;
    comp.reset();
    Selvane::Baal::GetInstance()->Shutdown();
    // The framework is gone, but the component lives on through G, so its queued tasks still
    // belong to it.
    ASSERT_FALSE(weak.expired()) << "the script's G holds the component";

    // The pool is released only once the waiting line has appeared, so Finish must have begun with
    // all thirteen tasks still queued.
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!trace.HasLine(waiting) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held.Release();
    });
    const auto& tasks = Selvane::Baal::GetInstance()->GetFileTasks();
    // Blocks for up to 20 seconds while the released pool works through the queue, and returns
    // true once it is empty.
    const bool finished = tasks->Finish(std::chrono::seconds(20));
    release.join();

    EXPECT_TRUE(finished);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ("text " + std::to_string(i), Read("writable/saved" + std::to_string(i) + ".txt")) << i;
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ("a", Read("writable/dest" + std::to_string(i) + "/a.txt")) << i;
    EXPECT_EQ(1u, trace.Count(waiting)) << trace.All();
    // Nothing left: a second end says nothing.
    EXPECT_TRUE(tasks->Finish(std::chrono::seconds(20)));
    EXPECT_EQ(1u, trace.Count(waiting)) << trace.All();
    EXPECT_FALSE(trace.Contains("waiting for 0")) << trace.All();
    EXPECT_FALSE(trace.Contains("FAIL")) << trace.All();
    EXPECT_FALSE(trace.Contains("not done")) << trace.All();
}

// Past its limit the end gives up in one line naming what was not done (ten
// by name, the rest counted); what had not started never runs, and nothing
// speaks of a failure to unregister.
TEST_F(GlobalFuncFileWorkTest, AnEndPastItsLimitNamesTheTasksNotDoneInOneLine)
{
    TestSupport::WriteZip(Writable() + "pack.zip", {{"a.txt", "a"}});
    TestSupport::TraceCapture trace;
    const auto& tasks = Selvane::Baal::GetInstance()->GetFileTasks();
    {
        GlobalFuncTest::PoolHeld held;
        ASSERT_EQ("", Run("G:UnzipAsync(" + Lua(Writable() + "pack.zip") +
                          ", 'dest', Done('unzip'))\n"
                          "for i = 1, 11 do G:WriteFileAsync('saved.txt', 'text ' .. i, Done('write' .. i)) end"));
        comp.reset();
        Selvane::Baal::GetInstance()->Shutdown();
        // The pool stays held the whole time, so none of the twelve tasks can finish within 300
        // ms.
        EXPECT_FALSE(tasks->Finish(std::chrono::milliseconds(300)));
    }
    // Ten named in queue order, the unpack and then nine writes; the other two writes make up "and
    // 2 more".
    std::string named = "UnzipAsync \"" + Writable() + "pack.zip\" into \"dest\"";
    for (int i = 1; i <= 9; ++i)
        named += ", WriteFileAsync \"saved.txt\"";
    std::vector<std::string> lines;
    for (const std::string& text : trace.Texts())
        if (text.find("queued file task") != std::string::npos)
            lines.push_back(text);
    EXPECT_THAT(lines,
        ElementsAre("waiting for 12 queued file tasks, 300 ms at most",
            "WARNING: Selvane::FileTaskQueue::Finish - 12 queued file tasks not done within 300 ms, given up: " +
                named + " and 2 more"));
    // The give-up empties the queue, so the given-up tasks no longer count as pending.
    EXPECT_EQ(0u, tasks->GetPendingCount());

    // A write queued after the end runs in the same line as those given up,
    // and is the only one heard of.
    ASSERT_EQ("", Run("G:WriteFileAsync('saved.txt', 'later', Done('later'))"));
    ASSERT_TRUE(FramesUntilLua("#done == 1"));
    Frames(5);
    EXPECT_THAT(List("done"), ElementsAre("later true"));
    EXPECT_EQ("later", Read("writable/saved.txt"));
    // The given-up unpack never ran, so its target folder was never created.
    EXPECT_FALSE(Exists("writable/dest"));
    EXPECT_FALSE(trace.Contains("FAIL")) << trace.All();
}

// A nil or non-function callback still lets the write happen, and a number is written as its
// decimal text.
TEST_F(GlobalFuncFileWorkTest, WorkWithoutAFunctionCallbackRunsAndCallsNothing)
{
    ASSERT_EQ("", Run("G:WriteFileAsync('a.txt', 'a', nil)\n"
                      "G:WriteFileAsync('b.txt', 'b', 'not a function')\n"
                      "G:WriteFileAsync('c.txt', 12345, Done('c'))"));
    ASSERT_TRUE(FramesUntil([&] { return Exists("writable/a.txt") && Exists("writable/b.txt"); }));
    ASSERT_TRUE(FramesUntilLua("#done == 1"));
    Frames(5);
    EXPECT_THAT(List("done"), ElementsAre("c true"));
    EXPECT_EQ("a", Read("writable/a.txt"));
    EXPECT_EQ("b", Read("writable/b.txt"));
    EXPECT_EQ("12345", Read("writable/c.txt")) << "a number is taken as its text";
    // Neither missing callback raised an error through the sink.
    EXPECT_THAT(Errors(), IsEmpty());
}

// A table or nil where a path or content belongs raises in Lua at once, so Run returns error text
// and nothing is queued or written.
TEST_F(GlobalFuncFileWorkTest, ArgumentsOfTheWrongKindRaiseBeforeAnythingIsQueued)
{
    for (const char* call : {"G:WriteFileAsync({}, 'a', nil)", "G:WriteFileAsync('a.txt', nil, nil)",
             "G:UnzipAsync(nil, 'x', nil)", "G:UnzipAsync('a.zip', {}, nil)"})
        EXPECT_NE("", Run(call)) << call;
    Frames(10);
    EXPECT_THAT(Entries("writable"), IsEmpty());
}

// An error thrown inside a callback is caught and handed to the exception function set up by the
// fixture, which records it in errors.
TEST_F(GlobalFuncFileWorkTest, ACallbackErrorGoesToTheErrorSink)
{
    ASSERT_EQ("", Run("G:WriteFileAsync('a.txt', 'a', function(ok) error('callback fails') end)"));
    ASSERT_TRUE(FramesUntil([&] { return !Errors().empty(); }));
    EXPECT_NE(std::string::npos, Errors()[0].find("callback fails"));
}

// A running unpack finishes and calls back after the component has been removed and freed.
TEST_F(GlobalFuncFileWorkTest, ACallbackOutlivesTheComponent)
{
    // A large archive keeps the pool busy while the component goes.
    std::vector<TestSupport::ZipEntry> entries;
    // Forty entries of 200 KiB of incompressible bytes, about 8 MB in all, keep the pool busy
    // while the component goes.
    for (int i = 0; i < 40; ++i)
        entries.push_back({"f" + std::to_string(i), TestSupport::IncompressibleBytes(200 * 1024)});
    TestSupport::WriteZip(Writable() + "big.zip", entries);
    ASSERT_EQ("", Run("G:UnzipAsync(" + Lua(Writable() + "big.zip") +
                      ", 'big', Done('big'))\n"
                      "G = nil"));
    Selvane::Baal::GetInstance()->GetCompMgr()->RemoveComp(Selvane::COMP_GLOBAL_FUNC);
    comp.reset();
    Run("collectgarbage()");
    ASSERT_TRUE(FramesUntilLua("#done == 1"));
    EXPECT_EQ("big true", List("done")[0]);
    EXPECT_EQ(nullptr, Selvane::FindComp<Selvane::GlobalFuncComp>(Selvane::COMP_GLOBAL_FUNC));
}

// SaveToPng takes base64 PNG text and returns the full path of the picture it wrote, or "" when
// the text, the path, the extension or a link along the way is refused.
TEST_F(GlobalFuncBasicsTest, SaveToPngWritesThePictureUnderTheWritableFolder)
{
    const std::string png = TestSupport::EncodePng(2, 1, {255, 0, 0, 128, 0, 0, 255, 255});
    const std::string picture = Orrin::Base64::Encode(png.data(), png.size());
    std::filesystem::create_directories(Writable() + "pictures");
    // A folder reached through a link is not written to, even one that stays
    // inside: the check and the write would be two acts apart.
    std::filesystem::create_directory_symlink(Writable() + "pictures", Writable() + "linked");
    struct Case
    {
        std::string picture;
        std::string path;
        std::string result;
    };
    // Only the first row succeeds; the others fail on empty text, bad base64, bytes that are no
    // picture, an outside path, a missing folder, a non-PNG extension or a linked folder.
    const std::vector<Case> cases = {
        {picture, "pictures/a.png", Writable() + "pictures/a.png"},
        {"", "pictures/empty.png", ""},
        {"not base64 at all!", "pictures/bad.png", ""},
        {Orrin::Base64::Encode("text", 4), "pictures/text.png", ""},
        {picture, "../outside/b.png", ""},
        {picture, "missing/c.png", ""},
        {picture, "pictures/d.bmp", ""},
        {picture, "linked/e.png", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, Eval("G:SaveToPng('" + c.picture + "', '" + c.path + "')")) << c.path;

    auto* image = new cocos2d::Image();
    std::string written = Read("writable/pictures/a.png");
    // The written bytes are decoded again with the engine's own image loader, not with libpng
    // directly.
    ASSERT_TRUE(image->initWithImageData(reinterpret_cast<const unsigned char*>(written.data()), written.size()));
    EXPECT_EQ(2, image->getWidth());
    // The fourth byte is the first pixel's alpha; 255 there shows the picture was stored without
    // an alpha channel.
    EXPECT_EQ(255, image->getRGBA()[3]) << "saved without alpha";
    // The image was allocated with new and is reference counted, so release frees it.
    image->release();
    EXPECT_THAT(Entries("writable/pictures"), ElementsAre("a.png"));
    EXPECT_THAT(Entries("outside"), IsEmpty());
}

// The Lua string helpers are driven through a table of calls and their expected results.
TEST_F(GlobalFuncBasicsTest, TextHelpers)
{
    struct Case
    {
        std::string call;
        std::string result;
    };
    // Quote trimming removes every leading and trailing double quote but stops at anything else,
    // even a space. Upper-casing changes ASCII only, leaves UTF-8 bytes as they are and ends at a
    // zero byte. Thousands grouping treats its number as unsigned 32-bit, so -1 becomes 2^32 - 1 =
    // 4,294,967,295.
    const std::vector<Case> cases = {
        {"StringTrimDoubleQuote('\"abc\"')", "abc"},
        {"StringTrimDoubleQuote('\"\"')", ""},
        {"StringTrimDoubleQuote('')", ""},
        {"StringTrimDoubleQuote('abc')", "abc"},
        {"StringTrimDoubleQuote('\"\"a\"b\"\"\"')", "a\"b"},
        {"StringTrimDoubleQuote(' \"a\" ')", " \"a\" "},
        {"ToUpperCase('abc-XYZ 09z')", "ABC-XYZ 09Z"},
        {"ToUpperCase('\\195\\169t\\195\\169')", "\xC3\xA9T\xC3\xA9"},
        {"ToUpperCase('ab\\0cd')", "AB"},
        {"ToUpperCase(12)", "12"},
        {"ConvertThousands(0)", "0"},
        {"ConvertThousands(999)", "999"},
        {"ConvertThousands(1000)", "1,000"},
        {"ConvertThousands(1000020)", "1,000,020"},
        {"ConvertThousands(1234567)", "1,234,567"},
        {"ConvertThousands(-1)", "4,294,967,295"},
        {"ConvertThousands(4294967295)", "4,294,967,295"},
        {"ConvertThousands(2147483648)", "2,147,483,648"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, Eval("Selvane.StringUtils." + c.call)) << c.call;
    // A string that is not a number raises rather than being grouped as 0.
    EXPECT_NE("", Run("Selvane.StringUtils.ConvertThousands('many')"));
}

// Generators with the same seed give identical draws through Next and Generate alike, and they
// match Orrin::Random draw for draw once each value is taken as a signed 32-bit integer.
TEST_F(GlobalFuncBasicsTest, SeededGeneratorsRepeatTheLibrarysSequencesAsSignedIntegers)
{
    ASSERT_EQ("", Run("local R = Selvane.Random.Random\n"
                      "a, b, c = R.CreateWithSeed(42), R.CreateWithSeed(42), R.CreateWithSeed(43)\n"
                      "same, differ = true, false\n"
                      "for i = 1, 10 do\n"
                      "  local x, y, z = a:Next(), b:Generate(), c:Next()\n"
                      "  same = same and x == y\n"
                      "  differ = differ or x ~= z\n"
                      "end"));
    EXPECT_EQ("true", Eval("same"));
    EXPECT_EQ("true", Eval("differ"));

    // The same draws as the library's, with 2^31 and above arriving negative.
    Orrin::Random native(7);
    ASSERT_EQ("", Run("r = Selvane.Random.Random.CreateWithSeed(7) values = {}\n"
                      "for i = 1, 40 do values[i] = r:Next() end\n"
                      "for i = 41, 80 do values[i] = r:NextUint(0, -1) end\n"
                      "for i = 81, 120 do values[i] = r:NextUint(4294967290, 4294967295) end\n"
                      "for i = 121, 160 do values[i] = r:NextUint(10, 20) end"));
    std::vector<std::string> expected;
    // The cast mirrors what reaches Lua: a draw of 2147483653, which is 2^31 + 5, arrives as
    // -2147483643.
    for (int i = 0; i < 40; ++i)
        expected.push_back(std::to_string(static_cast<std::int32_t>(native.Next())));
    for (int i = 0; i < 40; ++i)
        expected.push_back(std::to_string(static_cast<std::int32_t>(native.NextUint(0, 0xFFFFFFFF))));
    for (int i = 0; i < 40; ++i)
        expected.push_back(std::to_string(static_cast<std::int32_t>(native.NextUint(4294967290u, 4294967295u))));
    // These draws lie between 10 and 20, so they need no cast.
    for (int i = 0; i < 40; ++i)
        expected.push_back(std::to_string(native.NextUint(10, 20)));
    EXPECT_EQ(expected, List("values"));
    // Across 80 full-range draws, at least one is expected to be 2^31 or more and so arrive
    // negative, which proves the conversion is really exercised.
    bool negative = false;
    for (int i = 0; i < 80; ++i)
        negative = negative || expected[i][0] == '-';
    EXPECT_TRUE(negative) << "draws of 2^31 and above reach the script negative";
}

// NextFloat stays in [0, 1) and GenRandomUint keeps to its inclusive bounds, while wrong argument
// kinds raise.
TEST_F(GlobalFuncBasicsTest, RangesAndFloats)
{
    ASSERT_EQ("", Run("ok = true\n"
                      "local r = Selvane.Random.Random.Create()\n"
                      "for i = 1, 2000 do\n"
                      "  local f = r:NextFloat()\n"
                      "  ok = ok and f >= 0 and f < 1\n"
                      "  local g = Selvane.Orrin.GenRandomUint(3, 5)\n"
                      "  ok = ok and g >= 3 and g <= 5\n"
                      "end"));
    EXPECT_EQ("true", Eval("ok"));
    for (const char* same : {"7", "0", "-1", "2147483647"})
        EXPECT_EQ(same, Eval(std::string("Selvane.Orrin.GenRandomUint(") + same + ", " + same + ")")) << same;
    // 4294967291 goes through as an unsigned 32-bit value and comes back signed: 4294967291 - 2^32
    // = -5.
    EXPECT_EQ("-5", Eval("Selvane.Orrin.GenRandomUint(4294967291, 4294967291)")) << "through 64 bits, then signed";
    EXPECT_NE("", Run("Selvane.Random.Random.CreateWithSeed('seed')"));
    EXPECT_NE("", Run("Selvane.Random.Random.CreateWithSeed(1):NextUint({}, 2)"));
}

// Each of four generators, each with a different history of retain and release calls, still draws
// the first seed-1 value after several frames of autorelease.
TEST_F(GlobalFuncBasicsTest, AGeneratorStaysValidWhileTheScriptHoldsIt)
{
    // Not retained, retained once, released without a retain, retained and
    // released: each still draws after the frames' autorelease pools drained.
    ASSERT_EQ("", Run("local R = Selvane.Random.Random\n"
                      "kept = { R.CreateWithSeed(1), R.CreateWithSeed(1), R.CreateWithSeed(1), R.CreateWithSeed(1) }\n"
                      "kept[2]:retain()\n"
                      "kept[3]:release()\n"
                      "kept[4]:retain() kept[4]:release()\n"
                      "first = R.CreateWithSeed(1):Next()"));
    Frames(3);
    ASSERT_EQ("", Run("kept[3]:release() kept[3]:release()"));
    Frames(3);
    // Each kept generator's first draw must equal the draw of a fresh one with the same seed.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(Eval("first"), Eval("kept[" + std::to_string(i) + "]:Next()")) << i;
    // Balanced use frees everything once the script lets go (the leak check sees the rest).
    ASSERT_EQ("", Run("kept[2]:release() kept = nil collectgarbage()"));
    Frames(2);
}

// The millisecond tick reaches Lua as a signed 32-bit value, which turns negative past 2^31, while
// the second count keeps rising through the wrap.
TEST_F(GlobalFuncBasicsTest, TicksAreSignedMillisecondsAndRisingSeconds)
{
    auto& ticks = Orrin::TickCountManager::Instance();
    ASSERT_EQ("", Run("s0 = Selvane.GetTickSecond()"));
    // On to a count whose low 32 bits have the top bit set, a minute past 2^31.
    const std::uint64_t target = std::uint64_t{1} << 31 | 60000;
    // Advances by the gap, modulo 2^32, from the current low 32 bits to the target, so those bits
    // land exactly on the target and never move backwards.
    ticks.Advance((target - (ticks.GetTickCount() & 0xFFFFFFFF)) & 0xFFFFFFFF);
    ASSERT_EQ("", Run("t1, s1 = Selvane.GetTickClock(), Selvane.GetTickSecond()"));
    const std::uint64_t now = ticks.GetTickCount();
    EXPECT_EQ("true", Eval("t1 < 0 and t1 >= " + std::to_string(static_cast<std::int32_t>(target)) +
                           " and t1 <= " + std::to_string(static_cast<std::int32_t>(now & 0xFFFFFFFF))));
    // The allowed error grows by one second for every million seconds, since seconds pass through
    // single precision, with two seconds of slack on top.
    EXPECT_EQ("true", Eval("s1 > s0 and math.abs(s1 - " + std::to_string(now / 1000) + ") < " +
                           std::to_string(now / 1000 / 1000000 + 2)))
        << "seconds keep rising past the 32-bit wrap, within single precision";
    EXPECT_EQ("false", Eval("Selvane.IsBuildDebug()"));
}

// In the headless engine both picture dialogs answer at once as if cancelled: false with an empty
// path. The first callback gets no width, the second gets 0 and 0, and a non-function callback is
// ignored without error.
TEST_F(GlobalFuncBasicsTest, PicturePickingWithTheDialogCancelledAnswersFalse)
{
    ASSERT_EQ(
        "", Run("picked = {}\n"
                "Selvane.PictureCross.PickAndClipImage(150, 150, function(ok, path, w, h)\n"
                "  picked[#picked + 1] = table.concat({tostring(ok), '[' .. path .. ']', tostring(w)}, ' ') end)\n"
                "Selvane.PictureCross.PickImageFromGallery(function(ok, path, w, h)\n"
                "  picked[#picked + 1] = table.concat({tostring(ok), '[' .. path .. ']', w, h}, ' ') end)\n"
                "Selvane.PictureCross.PickAndClipImage(1, 1, 'no function')"));
    ASSERT_TRUE(FramesUntilLua("#picked == 2"));
    Frames(3);
    EXPECT_THAT(List("picked"), ElementsAre("false [] nil", "false [] 0 0"));
    EXPECT_THAT(Errors(), IsEmpty());
}

// The service tables return empty IDs and accept every documented call without error, but raise on
// arguments of the wrong kind.
TEST_F(GlobalFuncBasicsTest, ServiceTablesAnswerTheirFixedValues)
{
    EXPECT_EQ("", Eval("Selvane.AppsFlyerCross.GetUID()"));
    EXPECT_EQ("", Eval("Selvane.FireBaseCross.GetAppInstanceId()"));
    EXPECT_EQ("", Run("Selvane.GoogleAnalytics.SetUserID(5)\n"
                      "Selvane.GoogleAnalytics.SendEventTracker('c', 'a', 'l', 1)\n"
                      "Selvane.GoogleAnalytics.SendViewTracker('lobby')\n"
                      "Selvane.AppsFlyerCross.SetCurrencyCode('TWD')\n"
                      "Selvane.AppsFlyerCross.SendEvent('e', 'v')\n"
                      "Selvane.AppsFlyerCross.SetUserId(12)\n"
                      "Selvane.AppsFlyerCross.SendPurchaseEvent('gold', '30', 'TWD')\n"
                      "Selvane.AppsFlyerCross.ShowReviewAlert()\n"
                      "Selvane.FacebookCross.SendPurchaseEvent('gold', '30', 'TWD', 1.5)\n"
                      "Selvane.FacebookCross.SendEvent('e', 2)\n"
                      "Selvane.LocalPushCross.AddNoticfy('t', 'b', 1, 2, 3)\n"
                      "Selvane.LocalPushCross.CancelNotify(1)\n"
                      "Selvane.FireBaseCross.SetCurrencyCode('TWD')\n"
                      "Selvane.FireBaseCross.SetUserId('u')\n"
                      "Selvane.FireBaseCross.SendEvent('e', 'v')\n"
                      "Selvane.FireBaseCross.SendPurchaseEvent('a', 'b', 'c')\n"
                      "Selvane.FireBaseCross.RequestAppInstanceId()\n"
                      "Selvane.FireBaseCross.CrashlyticsLog('line')\n"
                      "Selvane.FireBaseCross.CrashlyticsSetCustomKey('k', 'v')"));
    // A string where a number is needed, or a table where a string is needed, makes the call
    // raise.
    for (const char* wrong : {"Selvane.LocalPushCross.CancelNotify('soon')",
             "Selvane.GoogleAnalytics.SendViewTracker({})", "Selvane.FacebookCross.SendEvent('e', 'two')"})
        EXPECT_NE("", Run(wrong)) << wrong;
    EXPECT_EQ("true", Eval("Selvane.GetGlobalFuncComp() ~= nil"));
}
}
