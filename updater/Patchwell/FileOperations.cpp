#include "Patchwell/FileOperations.h"

#include "os/ReplacingFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
void ListInto(const fs::path& root, const fs::path& relative, bool wantFolders, std::vector<std::string>& out)
{
    std::error_code error;
    for (fs::directory_iterator it(root / relative, error), end; !error && it != end; it.increment(error))
    {
        const auto& entry = *it;
        const auto name = entry.path().filename();
        if (name.native().starts_with('.'))
            continue;
        // The kind the folder's listing gives, without asking the system for
        // each entry; only a file's permissions take a question of their own.
        std::error_code statusError;
        if (entry.is_symlink(statusError) || statusError)
            continue;
        if (entry.is_directory(statusError))
        {
            if (wantFolders)
                out.push_back((relative / name).generic_string());
            ListInto(root, relative / name, wantFolders, out);
            continue;
        }
        if (wantFolders || !entry.is_regular_file(statusError))
            continue;
        const auto status = entry.symlink_status(statusError);
        if (!statusError && fs::is_regular_file(status) &&
            (status.permissions() & fs::perms::owner_write) != fs::perms::none)
            out.push_back((relative / name).generic_string());
    }
}
}

int ErrorCodeFromErrno(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case EEXIST:
    case ENOTEMPTY:
        return kErrorAlreadyExists;
    case EBUSY:
    case ETXTBSY:
        return kErrorSharingViolation;
    default:
        return kErrorOtherBase + error;
    }
}

ErrorKind KindOf(int error)
{
    switch (error)
    {
    case ENOENT:
        return ErrorKind::Gone;
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
        return ErrorKind::Taken;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EINTR:
        return ErrorKind::Passing;
    default:
        return ErrorKind::Lasting;
    }
}

int FileOperations::Rename(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int FileOperations::Move(const std::string& from, const std::string& to)
{
    return os::MoveFile(from, to, false, kPieceSuffix);
}

int FileOperations::Delete(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int FileOperations::Link(const std::string& from, const std::string& to)
{
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? 0 : errno;
}

int FileOperations::Replace(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? 0 : errno;
}

bool FileExists(const std::string& path)
{
    struct stat status
    {};
    return ::lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::vector<std::string> ListFilesRecursive(const std::string& folder)
{
    std::vector<std::string> files;
    ListInto(folder, {}, false, files);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> ListFoldersRecursive(const std::string& folder)
{
    std::vector<std::string> folders;
    ListInto(folder, {}, true, folders);
    std::sort(folders.begin(), folders.end());
    return folders;
}

void RemoveEmptyFolders(const std::string& folder)
{
    const auto folders = ListFoldersRecursive(folder);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        ::rmdir((folder + "/" + *it).c_str());
}

int ReadWholeFile(const fs::path& path, std::string& text, std::uint64_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat status
    {};
    int error = ::fstat(fd, &status) != 0 ? errno
                : S_ISDIR(status.st_mode)  ? EISDIR
                : static_cast<std::uint64_t>(status.st_size) > maxBytes ? EFBIG
                                                                         : 0;
    text.clear();
    char buffer[65536];
    while (error == 0)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            error = got < 0 ? errno : 0;
            break;
        }
        // A file that grows while it is read is held to the bound too.
        if (text.size() + static_cast<std::size_t>(got) > maxBytes)
        {
            error = EFBIG;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return error;
}

unsigned ProgramMode(unsigned mode)
{
    return mode | S_IXUSR | (mode & S_IRGRP ? S_IXGRP : 0) | (mode & S_IROTH ? S_IXOTH : 0);
}

int SetMode(const std::string& path, unsigned mode)
{
    return ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}
}
