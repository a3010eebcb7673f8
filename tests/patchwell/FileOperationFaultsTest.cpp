// The fault library's file system settings, called as a program it is
// preloaded into calls them: without them a suite meant to run on a file
// system without hard links, or on a disk that fails every change, would run
// on this one unnoticed.
#include "PatchwellFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace PatchwellTest;

namespace
{
namespace fs = std::filesystem;

TEST(FileOperationFaultsTest, TheFileSystemSettingsRefuseHardLinksAndRenameFlagsAsExfatDoes)
{
    TempFolder folder;
    WriteFile(folder / "a", "a");
    ::setenv("FILE_FAULTS_NO_HARD_LINKS", "1", 1);
    ::setenv("FILE_FAULTS_NO_RENAME_FLAGS", "1", 1);
    void* library = ::dlopen(FILE_OPERATION_FAULTS, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << ::dlerror();
    // Taken out at start, so that the programs it starts run unfaulted.
    EXPECT_EQ(nullptr, std::getenv("FILE_FAULTS_NO_HARD_LINKS"));
    EXPECT_EQ(nullptr, std::getenv("FILE_FAULTS_NO_RENAME_FLAGS"));
    const auto link = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(library, "link"));
    const auto linkat =
        reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(::dlsym(library, "linkat"));
    const auto renameat2 =
        reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(::dlsym(library, "renameat2"));
    const auto renameat = reinterpret_cast<int (*)(int, const char*, int, const char*)>(::dlsym(library, "renameat"));
    const auto rename = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(library, "rename"));
    ASSERT_TRUE(link && linkat && renameat2 && renameat && rename);

    const std::string a = folder / "a";
    errno = 0;
    EXPECT_EQ(-1, link(a.c_str(), (folder / "b").c_str()));
    EXPECT_EQ(EPERM, errno);
    errno = 0;
    EXPECT_EQ(-1, linkat(AT_FDCWD, a.c_str(), AT_FDCWD, (folder / "b").c_str(), 0));
    EXPECT_EQ(EPERM, errno);
    EXPECT_FALSE(fs::exists(folder / "b")) << "no link is made";

    errno = 0;
    EXPECT_EQ(-1, renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, (folder / "c").c_str(), RENAME_NOREPLACE));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, (folder / "c").c_str(), RENAME_EXCHANGE));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ((std::vector<std::string>{"a=a"}), Snapshot(folder.Path())) << "nothing is renamed";
    // A rename without flags works, by each call.
    EXPECT_EQ(0, renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, (folder / "c").c_str(), 0));
    EXPECT_EQ(0, renameat(AT_FDCWD, (folder / "c").c_str(), AT_FDCWD, (folder / "d").c_str()));
    EXPECT_EQ(0, rename((folder / "d").c_str(), a.c_str()));
    EXPECT_EQ((std::vector<std::string>{"a=a"}), Snapshot(folder.Path()));
    ::dlclose(library);
}

// Settings meant for another program (the updater a game hands over to)
// leave this one unfaulted and stay in its environment for the programs it
// starts; in the program they name, they fault it and are taken out.
TEST(FileOperationFaultsTest, SettingsForAnotherProgramPassThrough)
{
    TempFolder folder;
    WriteFile(folder / "a", "a");
    for (const bool named : {false, true})
    {
        ::setenv("FILE_FAULTS_IN", named ? program_invocation_short_name : "Patchwell", 1);
        ::setenv("FILE_FAULTS_NO_HARD_LINKS", "1", 1);
        void* library = ::dlopen(FILE_OPERATION_FAULTS, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, library) << ::dlerror();
        EXPECT_EQ(named, std::getenv("FILE_FAULTS_IN") == nullptr) << named;
        EXPECT_EQ(named, std::getenv("FILE_FAULTS_NO_HARD_LINKS") == nullptr) << named;
        const auto link = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(library, "link"));
        ASSERT_TRUE(link);
        EXPECT_EQ(named ? -1 : 0, link((folder / "a").c_str(), (folder / "b").c_str())) << named;
        ::dlclose(library);
        fs::remove(folder / "b");
    }
    ::unsetenv("FILE_FAULTS_IN");
    ::unsetenv("FILE_FAULTS_NO_HARD_LINKS");
}

// From the n-th operation on, every change fails with the errno given, as
// on a disk that turns read-only or full; a flush passes, as it does there.
TEST(FileOperationFaultsTest, EveryChangeFromTheNthOperationOnFails)
{
    TempFolder folder;
    ::setenv("FILE_FAULTS_FAIL_FROM", ("3:" + std::to_string(EROFS)).c_str(), 1);
    void* library = ::dlopen(FILE_OPERATION_FAULTS, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << ::dlerror();
    EXPECT_EQ(nullptr, std::getenv("FILE_FAULTS_FAIL_FROM"));
    const auto mkdir = reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(library, "mkdir"));
    const auto rename = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(library, "rename"));
    const auto open = reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(library, "open"));
    const auto fsync = reinterpret_cast<int (*)(int)>(::dlsym(library, "fsync"));
    const auto rmdir = reinterpret_cast<int (*)(const char*)>(::dlsym(library, "rmdir"));
    ASSERT_TRUE(mkdir && rename && open && fsync && rmdir);

    EXPECT_EQ(0, mkdir((folder / "a").c_str(), 0755));
    EXPECT_EQ(0, rename((folder / "a").c_str(), (folder / "b").c_str()));
    errno = 0;
    EXPECT_EQ(-1, mkdir((folder / "c").c_str(), 0755));
    EXPECT_EQ(EROFS, errno);
    errno = 0;
    EXPECT_EQ(-1, open((folder / "d").c_str(), O_WRONLY | O_CREAT, 0644));
    EXPECT_EQ(EROFS, errno);
    const int read = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(0, fsync(read));
    ::close(read);
    errno = 0;
    EXPECT_EQ(-1, rmdir((folder / "b").c_str()));
    EXPECT_EQ(EROFS, errno);
    EXPECT_TRUE(fs::is_directory(folder / "b"));
    EXPECT_FALSE(fs::exists(folder / "c"));
    EXPECT_FALSE(fs::exists(folder / "d"));
    ::dlclose(library);
}
}
