#include "Patchwell/FileOperations.h"

#include "PatchwellFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <utility>

using PatchwellTest::ReadFile;
using PatchwellTest::TempFolder;
using PatchwellTest::WriteFile;

namespace
{
namespace fs = std::filesystem;

// Which failures the swap waits out, and which end it, by the system's error.
TEST(FileOperationsTest, EachErrorIsOfOneKind)
{
    using Patchwell::ErrorKind;
    const std::pair<int, ErrorKind> cases[] = {{ENOENT, ErrorKind::Gone}, {EEXIST, ErrorKind::Taken},
        {ENOTEMPTY, ErrorKind::Taken}, {EISDIR, ErrorKind::Taken}, {EBUSY, ErrorKind::Passing},
        {ETXTBSY, ErrorKind::Passing}, {EAGAIN, ErrorKind::Passing}, {EINTR, ErrorKind::Passing},
        {EACCES, ErrorKind::Lasting}, {EPERM, ErrorKind::Lasting}, {EROFS, ErrorKind::Lasting},
        {ENOSPC, ErrorKind::Lasting}, {EIO, ErrorKind::Lasting}, {ENOTDIR, ErrorKind::Lasting},
        {ELOOP, ErrorKind::Lasting}, {EXDEV, ErrorKind::Lasting}};
    for (const auto& [error, kind] : cases)
        EXPECT_EQ(kind, Patchwell::KindOf(error)) << std::strerror(error);
}

TEST(FileOperationsTest, ErrnoValuesMapToTheSystemCodes)
{
    EXPECT_EQ(2, Patchwell::ErrorCodeFromErrno(ENOENT));
    EXPECT_EQ(2, Patchwell::ErrorCodeFromErrno(ENOTDIR));
    EXPECT_EQ(5, Patchwell::ErrorCodeFromErrno(EACCES));
    EXPECT_EQ(5, Patchwell::ErrorCodeFromErrno(EPERM));
    EXPECT_EQ(5, Patchwell::ErrorCodeFromErrno(EROFS));
    EXPECT_EQ(32, Patchwell::ErrorCodeFromErrno(EBUSY));
    EXPECT_EQ(32, Patchwell::ErrorCodeFromErrno(ETXTBSY));
    EXPECT_EQ(183, Patchwell::ErrorCodeFromErrno(EEXIST));
    EXPECT_EQ(10000 + EIO, Patchwell::ErrorCodeFromErrno(EIO));
}

TEST(FileOperationsTest, RenameAndMoveNeverReplaceAndDeleteReportsMissingFiles)
{
    TempFolder folder;
    WriteFile(folder / "a", "A");
    WriteFile(folder / "b", "B");
    Patchwell::FileOperations operations(folder.Path());
    EXPECT_EQ(EEXIST, operations.Rename(folder / "a", folder / "b"));
    EXPECT_EQ(EEXIST, operations.Move(folder / "a", folder / "b"));
    EXPECT_EQ("A", ReadFile(folder / "a"));
    EXPECT_EQ("B", ReadFile(folder / "b"));
    EXPECT_EQ(0, operations.Rename(folder / "a", folder / "c"));
    EXPECT_EQ(ENOENT, operations.Rename(folder / "a", folder / "d"));
    EXPECT_EQ(0, operations.Delete(folder / "c"));
    EXPECT_EQ(ENOENT, operations.Delete(folder / "c"));
}

// Below its root, each operation reaches its folder without following a link
// at the moment it acts: a folder swapped for a link out after any check made
// before fails the operation, and nothing outside changes.
TEST(FileOperationsTest, BelowItsRootNoOperationActsThroughALink)
{
    TempFolder install;
    TempFolder outside;
    WriteFile(outside / "sub/x", "outside x");
    WriteFile(outside / "sub/y", "outside y");
    WriteFile(install / "a", "a");
    WriteFile(install / "kept/z", "z");
    fs::create_directory_symlink(outside / "sub", install / "sub");
    Patchwell::FileOperations operations(install.Path());
    const auto before = PatchwellTest::Snapshot(outside.Path());
    EXPECT_EQ(ELOOP, operations.Delete(install / "sub/x"));
    EXPECT_EQ(ELOOP, operations.Rename(install / "sub/x", install / "x"));
    EXPECT_EQ(ELOOP, operations.Rename(install / "a", install / "sub/a"));
    EXPECT_EQ(ELOOP, operations.Move(install / "a", install / "sub/a"));
    EXPECT_EQ(ELOOP, operations.KeepSecondName(install / "a", install / "sub/a"));
    EXPECT_EQ(ELOOP, operations.Replace(install / "a", install / "sub/y"));
    EXPECT_EQ(ELOOP, operations.SetMode(install / "sub/x", 0777));
    EXPECT_EQ(before, PatchwellTest::Snapshot(outside.Path()));
    EXPECT_EQ(
        fs::perms(0644) & fs::perms::owner_all, fs::status(outside / "sub/x").permissions() & fs::perms::owner_all);
    // Through folders of its own it acts as by path.
    EXPECT_EQ(0, operations.Rename(install / "a", install / "kept/a"));
    EXPECT_EQ(0, operations.KeepSecondName(install / "kept/a", install / "kept/b"));
    EXPECT_EQ(0, operations.Replace(install / "kept/b", install / "kept/z"));
    EXPECT_EQ(0, operations.Delete(install / "kept/a"));
    // A folder it acted in, swapped for a link out afterwards: the link is not followed.
    fs::rename(install / "kept", install / "moved");
    fs::create_directory_symlink(outside / "sub", install / "kept");
    WriteFile(install / "moved/w", "w");
    EXPECT_EQ(0, operations.Delete(install / "kept/w")) << "acts in the folder it checked";
    EXPECT_EQ(EEXIST, operations.Rename(install / "moved/z", install / "kept/z"));
    EXPECT_EQ(before, PatchwellTest::Snapshot(outside.Path()));
    fs::remove(install / "kept");
    fs::rename(install / "moved", install / "kept");
    EXPECT_EQ((std::vector<std::string>{"kept/z=a"}), [&] {
        std::vector<std::string> files;
        for (auto& file : PatchwellTest::Snapshot(install.Path()))
            if (!file.starts_with("sub"))
                files.push_back(file);
        return files;
    }());
}

// What stands at a path is read anew once the run itself renamed or removed
// it: a folder the run set aside and removed, a file made at its name since,
// is a file on the way of what lay below it, not the folder it once held open.
TEST(FileOperationsTest, AFolderTheRunRenamedOrRemovedIsReachedAnew)
{
    using Patchwell::Stands;
    using Patchwell::Way;
    TempFolder install;
    WriteFile(install / "e/f", "f");
    WriteFile(install / "g/h", "h");
    WriteFile(install / "new_e", "e, now a file");
    Patchwell::FileOperations operations(install.Path());
    ASSERT_EQ(Stands::File, operations.StandsAt(install / "e/f").at);
    ASSERT_EQ(Stands::File, operations.StandsAt(install / "g/h").at);
    ASSERT_EQ(0, operations.Rename(install / "e", install / "_e"));
    ASSERT_EQ(0, operations.RemoveTree(install / "_e"));
    ASSERT_EQ(0, operations.Rename(install / "new_e", install / "e"));
    const auto below = operations.StandsAt(install / "e/f");
    EXPECT_EQ(Stands::Nothing, below.at);
    EXPECT_EQ(Way::File, below.way) << "a file stands where the folder was";
    int error = 0;
    EXPECT_EQ(nullptr, operations.FolderAt(install / "e", false, error));
    EXPECT_EQ(ENOTDIR, error);
    // A folder renamed away and another made at its name: the new one answers.
    ASSERT_EQ(0, operations.Rename(install / "g", install / "_g"));
    WriteFile(install / "g/other", "other");
    EXPECT_EQ(Stands::Nothing, operations.StandsAt(install / "g/h").at);
    EXPECT_EQ(Stands::File, operations.StandsAt(install / "g/other").at);
}

TEST(FileOperationsTest, MoveAcrossFileSystemsCopiesKeepsPermissionsAndDeletes)
{
    struct statfs shm
    {};
    struct statfs tmp
    {};
    if (::statfs("/dev/shm", &shm) != 0 || ::statfs(fs::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.f_type == tmp.f_type)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    TempFolder target;
    const std::string source = "/dev/shm/patchwell-move-" + std::to_string(::getpid());
    WriteFile(source, "moved across");
    fs::permissions(source, fs::perms(0750));
    WriteFile(target / "taken", "stays");

    // From outside the installation nothing is moved: the one way to a file is through its folders.
    Patchwell::FileOperations outside(target.Path());
    EXPECT_EQ(EXDEV, outside.Move(source, target / "new_game"));
    Patchwell::FileOperations operations("/");
    EXPECT_EQ(EEXIST, operations.Move(source, target / "taken"));
    EXPECT_EQ("stays", ReadFile(target / "taken"));
    ASSERT_EQ(0, operations.Move(source, target / "new_game"));
    EXPECT_EQ("moved across", ReadFile(target / "new_game"));
    EXPECT_EQ(fs::perms(0750), fs::status(target / "new_game").permissions());
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(
        (std::vector<std::string>{"new_game=moved across", "taken=stays"}), PatchwellTest::Snapshot(target.Path()))
        << "no piece is left beside";
}

TEST(FileOperationsTest, ListingTakesWritablePlainFilesOnly)
{
    TempFolder folder;
    WriteFile(folder / "b.txt", "");
    WriteFile(folder / "sub/deeper/c.txt", "");
    WriteFile(folder / "readonly.txt", "");
    fs::permissions(folder / "readonly.txt", fs::perms(0444));
    WriteFile(folder / ".hidden", "");
    WriteFile(folder / ".unpack/files/x", "");
    fs::create_symlink(folder / "b.txt", folder / "link.txt");
    fs::create_directory(folder / "empty");

    WriteFile(folder / "sub-x/d.txt", "");

    Patchwell::FileOperations operations(folder.Path());
    int error = 0;
    auto spellings = [](const std::vector<Patchwell::InstallName>& names) {
        std::vector<std::string> spelt;
        for (const auto& name : names)
            spelt.push_back(name.Spelling());
        return spelt;
    };
    // A folder's names come right after it.
    EXPECT_EQ((std::vector<std::string>{"b.txt", "sub/deeper/c.txt", "sub-x/d.txt"}),
        spellings(operations.FilesBelow(folder.Path(), error)));
    EXPECT_EQ((std::vector<std::string>{"empty", "sub", "sub/deeper", "sub-x"}),
        spellings(operations.FoldersBelow(folder.Path(), error)));
    EXPECT_TRUE(operations.FilesBelow(folder / "missing", error).empty());
    EXPECT_EQ(Patchwell::Stands::Other, operations.StandsAt(folder / "link.txt").at);
    EXPECT_EQ(Patchwell::Stands::Folder, operations.StandsAt(folder / "empty").at);
    EXPECT_EQ(Patchwell::Stands::Nothing, operations.StandsAt(folder / "missing").at);
}

// A folder the run renames is forgotten with every folder below it that the
// run holds open, whatever names sort between them, and in every spelling
// it was reached by: a file written there afterwards lands where the name
// leads now, never in the folder that went.
TEST(FileOperationsTest, AFolderMovedAwayIsReachedAnewBelowIt)
{
    TempFolder folder;
    Patchwell::FileOperations operations(folder.Path());
    ASSERT_EQ(0, operations.MakeFolders(folder / "a/x"));
    ASSERT_EQ(0, operations.Write(folder / "a/x/one.txt", "first"));
    ASSERT_EQ(0, operations.MakeFolders(folder / "a-b"));
    ASSERT_EQ(0, operations.Write(folder / "a-b/two.txt", "beside"));
    ASSERT_EQ(0, operations.Rename(folder / "a", folder / "moved"));
    ASSERT_EQ(0, operations.MakeFolders(folder / "a/x"));
    ASSERT_EQ(0, operations.Write(folder / "a/x/three.txt", "after"));
    EXPECT_EQ((std::vector<std::string>{"a-b/two.txt=beside", "a/x/three.txt=after", "moved/x/one.txt=first"}),
        PatchwellTest::Snapshot(folder.Path()));
}
}

// A file's sum made as its bytes arrive, in pieces of any size, is the sum
// read from the file; a link, a folder or nothing has none. The records'
// form reads back, and what is cut short or padded is no sum.
TEST(FileSumTest, MadeInPiecesItIsTheSumOfTheFileAndReadsBackFromItsText)
{
    TempFolder install;
    std::string bytes;
    for (int i = 0; i < 200000; ++i)
        bytes += static_cast<char>(i * 7 + i / 256);
    WriteFile(install / "f.bin", bytes);
    Patchwell::FileSum pieces;
    for (std::size_t at = 0; at < bytes.size(); at += 4093)
        pieces.Add(std::string_view(bytes).substr(at, 4093));
    Patchwell::FileOperations operations(install.Path());
    Patchwell::FileSum read;
    ASSERT_EQ(0, operations.SumOf(install / "f.bin", read));
    EXPECT_EQ(pieces, read);
    EXPECT_EQ(bytes.size(), read.size);
    Patchwell::FileSum other;
    other.Add(bytes.substr(1));
    EXPECT_NE(read, other);

    fs::create_symlink(install / "f.bin", install / "link");
    fs::create_directory(install / "folder");
    for (const char* none : {"link", "folder", "missing"})
        EXPECT_EQ(ENOENT, operations.SumOf(install / none, read)) << none;

    EXPECT_EQ(read, Patchwell::FileSumFrom(Patchwell::ToText(read)));
    EXPECT_EQ("0:00000000", Patchwell::ToText({}));
    for (const char* text : {"", "12", "12:", ":00000000", "12:0000000", "12:000000000", "x:00000000", "12:0000000g",
             "-1:00000000", "12:00000000 "})
        EXPECT_FALSE(Patchwell::FileSumFrom(text)) << '"' << text << '"';
}
