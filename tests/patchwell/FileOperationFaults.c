// Preloaded into a program under test (LD_PRELOAD) to fault it at a chosen
// file operation. A file operation is a call that changes the file system:
// opening a file for writing (one of /proc changes none), renaming, deleting,
// making or removing a folder, making a link, changing a mode; or one that
// flushes it to disk (logged as "flush" with the file or folder, "syncfs"
// with a file of the file system),
// so that a test can check the order a power cut needs. A path given against
// an open folder (openat, renameat2, unlinkat ...) is logged and matched whole.
// Set in the program's environment:
//   FILE_FAULTS_LOG=<file>       appends "<n> <operation> <path> [<path>]" for each one
//   FILE_FAULTS_AT=<n>           at the n-th one, sends FILE_FAULTS_SIGNAL to the
//   FILE_FAULTS_SIGNAL=<number>  program itself: SIGKILL before the operation is
//                                done (as a kill or a power cut would land), any
//                                other signal just before it is done
//   FILE_FAULTS_AT_PATH=<text>   ... or at the first one on a path holding the text
//   FILE_FAULTS_FAIL=<text>:<errno>  every operation on a path holding the text
//                                fails with that errno, as on a read-only disk
//   FILE_FAULTS_FAIL_WHILE=<file>  ... but only while that file exists, as a
//                                file locked for a while
//   FILE_FAULTS_FAIL_ONLY=<operation>[,<operation>...]  ... and only those
//                                operations ("delete", or "rename,delete")
//   FILE_FAULTS_FAIL_AT=<n>:<errno>  the n-th operation (a flush too) fails with that errno
//   FILE_FAULTS_FAIL_FROM=<n>:<errno>  the n-th operation and every one after it
//                                fail with that errno, flushes excepted, as a disk
//                                that turns read-only (EROFS) or full (ENOSPC)
//   FILE_FAULTS_FAIL_READ=<text>:<errno>  opening a path holding the text for
//                                reading fails with that errno, as on a bad disk
//   FILE_FAULTS_SLOW_READS=<text>:<n>  each read of a path holding the text
//                                takes 1/n s, as on a disk that serves n reads a
//                                second: opening it for reading, looking at what
//                                stands there (stat and the like), and each entry
//                                a listing of it gives (readdir); reads are
//                                neither counted nor logged
//   FILE_FAULTS_BLOCK=<text>:<file>  each read or operation of a path holding the
//                                text (as the slow disk counts reads) waits until
//                                <file> exists, which the test makes when it has
//                                seen what it waits for: a call that hangs on a
//                                failing disk for as long as the test wants
//   FILE_FAULTS_BLOCK_ONLY=<operation>[,<operation>...]  ... but only those
//                                operations ("rename"), reads never: a step late
//                                in a run whose paths were looked at before
//   FILE_FAULTS_READS_LOG=<file>  appends "read <path>" for each read of a path
//                                (opening it for reading, looking at what stands
//                                there) and "readdir <folder>" for each entry a
//                                listing gives; they are not numbered, so the
//                                operations keep their numbers
//   FILE_FAULTS_IN=<name>       the settings are for the program of that name
//                                alone (its file's name, as `Patchwell`): a
//                                program of another name is not faulted and
//                                keeps them, with the preload, for the
//                                programs it starts, as the game does for the
//                                updater it hands over to
//   FILE_FAULTS_NO_HARD_LINKS=1  every link()/linkat() fails with EPERM and makes
//                                no link, as on exFAT or FAT
//   FILE_FAULTS_NO_RENAME_FLAGS=1  every renameat2() with flags (RENAME_NOREPLACE ...)
//                                fails with EINVAL, as on exFAT through FUSE;
//                                rename, renameat and renameat2 without flags work
// A call these two refuse is made by the program all the same, so it is
// counted and logged like any other (a kill or a failure set at its number
// lands there first); the numbers of two runs agree when both have the same
// settings, and runs without them are numbered as before.
// The variables, and the preload, are taken out of the environment at start,
// so that the programs it starts run unfaulted; all but a slow disk, which is
// as slow for them (the preload and FILE_FAULTS_SLOW_READS stay).
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static long g_count;
static long g_faultAt;
static int g_signal;
static char g_failText[256];
static int g_failErrno;
static char g_failWhile[4096];
static char g_failOnly[64];
static char g_blockOnly[64];
static long g_failAt;
static int g_failAtErrno;
static long g_failFrom;
static int g_failFromErrno;
static char g_failReadText[256];
static int g_failReadErrno;
static char g_slowReadText[256];
static long g_slowReadNanoseconds;
static char g_signalText[256];
static int g_signalled;
static char g_blockText[256];
static char g_blockUntil[4096];
static int g_logFd = -1;
static int g_readsLogFd = -1;
static int g_noHardLinks;
static int g_noRenameFlags;

// "<text>:<errno>" into its two parts.
static void TextAndErrno(const char* setting, char* text, size_t size, int* error)
{
    const char* colon = setting ? strrchr(setting, ':') : NULL;
    if (colon && (size_t)(colon - setting) < size)
    {
        memcpy(text, setting, (size_t)(colon - setting));
        *error = atoi(colon + 1);
    }
}

// "<n>:<errno>" into its two parts.
static void NumberAndErrno(const char* setting, long* n, int* error)
{
    const char* colon = setting ? strchr(setting, ':') : NULL;
    if (colon)
    {
        *n = atol(setting);
        *error = atoi(colon + 1);
    }
}

__attribute__((constructor)) static void Configure(void)
{
    // Another program's settings pass through this one untouched.
    const char* in = getenv("FILE_FAULTS_IN");
    if (in && strcmp(in, program_invocation_short_name) != 0)
        return;
    unsetenv("FILE_FAULTS_IN");
    const char* log = getenv("FILE_FAULTS_LOG");
    if (log)
        g_logFd = NEXT(open)(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const char* readsLog = getenv("FILE_FAULTS_READS_LOG");
    if (readsLog)
        g_readsLogFd = NEXT(open)(readsLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const char* at = getenv("FILE_FAULTS_AT");
    const char* signal = getenv("FILE_FAULTS_SIGNAL");
    if (at && signal)
    {
        g_faultAt = atol(at);
        g_signal = atoi(signal);
    }
    const char* atPath = getenv("FILE_FAULTS_AT_PATH");
    if (atPath && signal && strlen(atPath) < sizeof g_signalText)
    {
        strcpy(g_signalText, atPath);
        g_signal = atoi(signal);
    }
    // "<text>:<file>", the file's path after the first colon.
    const char* block = getenv("FILE_FAULTS_BLOCK");
    const char* blockColon = block ? strchr(block, ':') : NULL;
    if (blockColon && (size_t)(blockColon - block) < sizeof g_blockText && strlen(blockColon + 1) < sizeof g_blockUntil)
    {
        memcpy(g_blockText, block, (size_t)(blockColon - block));
        strcpy(g_blockUntil, blockColon + 1);
    }
    TextAndErrno(getenv("FILE_FAULTS_FAIL"), g_failText, sizeof g_failText, &g_failErrno);
    TextAndErrno(getenv("FILE_FAULTS_FAIL_READ"), g_failReadText, sizeof g_failReadText, &g_failReadErrno);
    int readsPerSecond = 0;
    TextAndErrno(getenv("FILE_FAULTS_SLOW_READS"), g_slowReadText, sizeof g_slowReadText, &readsPerSecond);
    if (readsPerSecond > 0)
    {
        g_slowReadNanoseconds = 1000000000L / readsPerSecond;
        // A wait as long as asked, not the 50 us more the system may add.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    const char* failWhile = getenv("FILE_FAULTS_FAIL_WHILE");
    if (failWhile && strlen(failWhile) < sizeof g_failWhile)
        strcpy(g_failWhile, failWhile);
    const char* failOnly = getenv("FILE_FAULTS_FAIL_ONLY");
    if (failOnly && strlen(failOnly) < sizeof g_failOnly)
        strcpy(g_failOnly, failOnly);
    const char* blockOnly = getenv("FILE_FAULTS_BLOCK_ONLY");
    if (blockOnly && strlen(blockOnly) < sizeof g_blockOnly)
        strcpy(g_blockOnly, blockOnly);
    NumberAndErrno(getenv("FILE_FAULTS_FAIL_AT"), &g_failAt, &g_failAtErrno);
    NumberAndErrno(getenv("FILE_FAULTS_FAIL_FROM"), &g_failFrom, &g_failFromErrno);
    const char* noHardLinks = getenv("FILE_FAULTS_NO_HARD_LINKS");
    g_noHardLinks = noHardLinks && strcmp(noHardLinks, "1") == 0;
    const char* noRenameFlags = getenv("FILE_FAULTS_NO_RENAME_FLAGS");
    g_noRenameFlags = noRenameFlags && strcmp(noRenameFlags, "1") == 0;
    if (readsPerSecond <= 0)
        unsetenv("LD_PRELOAD");
    unsetenv("FILE_FAULTS_LOG");
    unsetenv("FILE_FAULTS_READS_LOG");
    unsetenv("FILE_FAULTS_AT");
    unsetenv("FILE_FAULTS_AT_PATH");
    unsetenv("FILE_FAULTS_BLOCK");
    unsetenv("FILE_FAULTS_BLOCK_ONLY");
    unsetenv("FILE_FAULTS_SIGNAL");
    unsetenv("FILE_FAULTS_FAIL");
    unsetenv("FILE_FAULTS_FAIL_WHILE");
    unsetenv("FILE_FAULTS_FAIL_ONLY");
    unsetenv("FILE_FAULTS_FAIL_AT");
    unsetenv("FILE_FAULTS_FAIL_FROM");
    unsetenv("FILE_FAULTS_FAIL_READ");
    unsetenv("FILE_FAULTS_NO_HARD_LINKS");
    unsetenv("FILE_FAULTS_NO_RENAME_FLAGS");
}

// Fails a call the file system refuses, once counted: -1 with errno set.
static int Refused(int refused, int error)
{
    if (!refused)
        return 0;
    errno = error;
    return -1;
}

// Whether the comma-separated list names the operation, or is empty.
static int Listed(const char* list, const char* operation)
{
    if (!list[0])
        return 1;
    const size_t length = strlen(operation);
    for (const char* at = list; (at = strstr(at, operation)) != NULL; at += length)
        if ((at == list || at[-1] == ',') && (at[length] == '\0' || at[length] == ','))
            return 1;
    return 0;
}

// A call on a path holding FILE_FAULTS_BLOCK's text waits for its file: an
// operation FILE_FAULTS_BLOCK_ONLY takes, or a read (NULL) where it names none.
static void Blocked(const char* operation, const char* path)
{
    if (!g_blockText[0] || !path || !strstr(path, g_blockText))
        return;
    if (operation ? !Listed(g_blockOnly, operation) : g_blockOnly[0] != '\0')
        return;
    const int error = errno;
    const struct timespec step = {0, 10 * 1000 * 1000};
    while (access(g_blockUntil, F_OK) != 0)
        nanosleep(&step, NULL);
    errno = error;
}

// Counts the operation; 0 to let it run, or -1 with errno set to fail it.
static int Hit(const char* operation, const char* path, const char* other);

// The path a descriptor was opened with, for the log.
static const char* PathOf(int fd, char* path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, size - 1);
    path[length > 0 ? (size_t)length : 0] = '\0';
    return path;
}

// The path of `path` taken against the folder `folder` is open on, for the log.
static const char* AtPath(int folder, const char* path, char* full, size_t size)
{
    if (!path || path[0] == '/' || folder == AT_FDCWD)
        return path;
    char base[4096];
    // A path longer than the system's own is no path it opens: cut, it is logged cut.
    if (snprintf(full, size, "%s/%s", PathOf(folder, base, sizeof base), path) < 0)
        return path;
    return full;
}

// A flush is counted and logged; it fails only as the n-th operation
// (FILE_FAULTS_FAIL_AT), as a disk that loses a write fails it.
static int Flushes(const char* operation, int fd)
{
    char path[4096];
    return Hit(operation, PathOf(fd, path, sizeof path), NULL);
}

static int IsFlush(const char* operation)
{
    return strcmp(operation, "flush") == 0 || strcmp(operation, "syncfs") == 0;
}

// Whether FILE_FAULTS_FAIL_ONLY takes the operation: it names it in its list,
// or there is no list.
static int FailsOnly(const char* operation)
{
    return Listed(g_failOnly, operation);
}

static int Hit(const char* operation, const char* path, const char* other)
{
    Blocked(operation, path);
    const long n = ++g_count;
    if (g_logFd >= 0)
    {
        char line[4200];
        const int length = snprintf(
            line, sizeof line, "%ld %s %s%s%s\n", n, operation, path ? path : "", other ? " " : "", other ? other : "");
        if (length > 0)
        {
            const ssize_t ignored = write(g_logFd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line);
            (void)ignored;
        }
    }
    if (g_failText[0] && !IsFlush(operation) &&
        ((path && strstr(path, g_failText)) || (other && strstr(other, g_failText))) &&
        (!g_failWhile[0] || access(g_failWhile, F_OK) == 0) && FailsOnly(operation))
    {
        errno = g_failErrno;
        return -1;
    }
    if (g_failFrom > 0 && n >= g_failFrom && !IsFlush(operation))
    {
        errno = g_failFromErrno;
        return -1;
    }
    if (n == g_failAt)
    {
        errno = g_failAtErrno;
        return -1;
    }
    if (n == g_faultAt)
        kill(getpid(), g_signal);
    if (g_signalText[0] && !g_signalled && path && strstr(path, g_signalText))
    {
        g_signalled = 1;
        kill(getpid(), g_signal);
    }
    return 0;
}

static int Writes(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

// An opening for writing that is a file operation: one under /proc changes
// no file system (a program opening its own output anew, /proc/self/fd/1).
static int OpensToChange(int flags, const char* path)
{
    return Writes(flags) && !(path && strncmp(path, "/proc/", 6) == 0);
}

static mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

// Whether reads are looked at: slowed, blocked or logged.
static int WatchesReads(void)
{
    return g_slowReadNanoseconds > 0 || g_blockText[0] || g_readsLogFd >= 0;
}

static void LogRead(const char* kind, const char* path)
{
    if (g_readsLogFd < 0 || !path)
        return;
    char line[4200];
    const int length = snprintf(line, sizeof line, "%s %s\n", kind, path);
    if (length > 0)
    {
        const ssize_t ignored = write(g_readsLogFd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line);
        (void)ignored;
    }
}

// A read of a path (`kind` of it, for the log): logged, blocked where it
// is to block, and on the slow disk as long as that disk takes for one.
static void ReadOf(const char* kind, const char* path)
{
    LogRead(kind, path);
    Blocked(NULL, path);
    if (g_slowReadNanoseconds <= 0 || !path || !strstr(path, g_slowReadText))
        return;
    const int error = errno;
    struct timespec wait = {g_slowReadNanoseconds / 1000000000L, g_slowReadNanoseconds % 1000000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR)
    {}
    errno = error;
}

static void SlowRead(const char* path)
{
    ReadOf("read", path);
}

// A read that is to fail; reads are neither counted nor logged. One that
// goes on is slow where the disk is.
static int ReadFails(int flags, const char* path)
{
    if (Writes(flags))
        return 0;
    SlowRead(path);
    if (!g_failReadText[0] || !path || !strstr(path, g_failReadText))
        return 0;
    errno = g_failReadErrno;
    return 1;
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (ReadFails(flags, path) || (OpensToChange(flags, path) && Hit("open", path, NULL)))
        return -1;
    return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (ReadFails(flags, path) || (OpensToChange(flags, path) && Hit("open", path, NULL)))
        return -1;
    return NEXT(open64)(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    char full[4096];
    const char* logged = AtPath(folder, path, full, sizeof full);
    if (ReadFails(flags, logged) || (OpensToChange(flags, logged) && Hit("open", logged, NULL)))
        return -1;
    return NEXT(openat)(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    char full[4096];
    const char* logged = AtPath(folder, path, full, sizeof full);
    if (ReadFails(flags, logged) || (OpensToChange(flags, logged) && Hit("open", logged, NULL)))
        return -1;
    return NEXT(openat64)(folder, path, flags, mode);
}

static int WritesStream(const char* mode)
{
    return strpbrk(mode, "wa+") != NULL;
}

FILE* fopen(const char* path, const char* mode)
{
    if (WritesStream(mode) && !(path && strncmp(path, "/proc/", 6) == 0) && Hit("open", path, NULL))
        return NULL;
    return NEXT(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    if (WritesStream(mode) && !(path && strncmp(path, "/proc/", 6) == 0) && Hit("open", path, NULL))
        return NULL;
    return NEXT(fopen64)(path, mode);
}

int rename(const char* from, const char* to)
{
    if (Hit("rename", from, to))
        return -1;
    return NEXT(rename)(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    char fullFrom[4096];
    char fullTo[4096];
    if (Hit("rename", AtPath(fromFolder, from, fullFrom, sizeof fullFrom), AtPath(toFolder, to, fullTo, sizeof fullTo)))
        return -1;
    return NEXT(renameat)(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    char fullFrom[4096];
    char fullTo[4096];
    if (Hit("rename", AtPath(fromFolder, from, fullFrom, sizeof fullFrom),
            AtPath(toFolder, to, fullTo, sizeof fullTo)) ||
        Refused(g_noRenameFlags && flags != 0, EINVAL))
        return -1;
    return NEXT(renameat2)(fromFolder, from, toFolder, to, flags);
}

int unlink(const char* path)
{
    if (Hit("delete", path, NULL))
        return -1;
    return NEXT(unlink)(path);
}

int unlinkat(int folder, const char* path, int flags)
{
    char full[4096];
    if (Hit("delete", AtPath(folder, path, full, sizeof full), NULL))
        return -1;
    return NEXT(unlinkat)(folder, path, flags);
}

int remove(const char* path)
{
    if (Hit("delete", path, NULL))
        return -1;
    return NEXT(remove)(path);
}

int rmdir(const char* path)
{
    if (Hit("delete", path, NULL))
        return -1;
    return NEXT(rmdir)(path);
}

int mkdir(const char* path, mode_t mode)
{
    if (Hit("mkdir", path, NULL))
        return -1;
    return NEXT(mkdir)(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode)
{
    char full[4096];
    if (Hit("mkdir", AtPath(folder, path, full, sizeof full), NULL))
        return -1;
    return NEXT(mkdirat)(folder, path, mode);
}

int link(const char* from, const char* to)
{
    if (Hit("link", from, to) || Refused(g_noHardLinks, EPERM))
        return -1;
    return NEXT(link)(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    char fullFrom[4096];
    char fullTo[4096];
    if (Hit("link", AtPath(fromFolder, from, fullFrom, sizeof fullFrom), AtPath(toFolder, to, fullTo, sizeof fullTo)) ||
        Refused(g_noHardLinks, EPERM))
        return -1;
    return NEXT(linkat)(fromFolder, from, toFolder, to, flags);
}

int symlink(const char* target, const char* path)
{
    if (Hit("link", path, target))
        return -1;
    return NEXT(symlink)(target, path);
}

int symlinkat(const char* target, int folder, const char* path)
{
    char full[4096];
    if (Hit("link", AtPath(folder, path, full, sizeof full), target))
        return -1;
    return NEXT(symlinkat)(target, folder, path);
}

int chmod(const char* path, mode_t mode)
{
    if (Hit("chmod", path, NULL))
        return -1;
    return NEXT(chmod)(path, mode);
}

int fchmod(int fd, mode_t mode)
{
    char path[4096];
    if (Hit("chmod", PathOf(fd, path, sizeof path), NULL))
        return -1;
    return NEXT(fchmod)(fd, mode);
}

int fchmodat(int folder, const char* path, mode_t mode, int flags)
{
    char full[4096];
    if (Hit("chmod", AtPath(folder, path, full, sizeof full), NULL))
        return -1;
    return NEXT(fchmodat)(folder, path, mode, flags);
}

int fsync(int fd)
{
    if (Flushes("flush", fd))
        return -1;
    return NEXT(fsync)(fd);
}

int fdatasync(int fd)
{
    if (Flushes("flush", fd))
        return -1;
    return NEXT(fdatasync)(fd);
}

int syncfs(int fd)
{
    if (Flushes("syncfs", fd))
        return -1;
    return NEXT(syncfs)(fd);
}

DIR* opendir(const char* path)
{
    SlowRead(path);
    return NEXT(opendir)(path);
}

// One entry of a listing is one read of the folder.
static void SlowEntry(DIR* listing)
{
    if (!WatchesReads() || !listing)
        return;
    char path[4096];
    ReadOf("readdir", PathOf(dirfd(listing), path, sizeof path));
}

struct dirent* readdir(DIR* listing)
{
    SlowEntry(listing);
    return NEXT(readdir)(listing);
}

struct dirent64* readdir64(DIR* listing)
{
    SlowEntry(listing);
    return NEXT(readdir64)(listing);
}

int stat(const char* path, struct stat* status)
{
    SlowRead(path);
    return NEXT(stat)(path, status);
}

int lstat(const char* path, struct stat* status)
{
    SlowRead(path);
    return NEXT(lstat)(path, status);
}

int stat64(const char* path, struct stat64* status)
{
    SlowRead(path);
    return NEXT(stat64)(path, status);
}

int lstat64(const char* path, struct stat64* status)
{
    SlowRead(path);
    return NEXT(lstat64)(path, status);
}

int fstatat(int folder, const char* path, struct stat* status, int flags)
{
    char full[4096];
    if (WatchesReads())
        SlowRead(AtPath(folder, path, full, sizeof full));
    return NEXT(fstatat)(folder, path, status, flags);
}

int fstatat64(int folder, const char* path, struct stat64* status, int flags)
{
    char full[4096];
    if (WatchesReads())
        SlowRead(AtPath(folder, path, full, sizeof full));
    return NEXT(fstatat64)(folder, path, status, flags);
}

int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* status)
{
    char full[4096];
    if (WatchesReads())
        SlowRead(AtPath(folder, path, full, sizeof full));
    return NEXT(statx)(folder, path, flags, mask, status);
}
