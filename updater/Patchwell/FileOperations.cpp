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

FileOperations::FileOperations(const std::string& root) : m_rootPath(root)
{
    int error = 0;
    m_root = os::OpenFolder(root, error);
}

FileOperations::Place FileOperations::Locate(const std::string& path) const
{
    Place place;
    if (!m_root || !path.starts_with(m_rootPath + "/"))
    {
        place.name = path;
        return place;
    }
    const std::string relative = path.substr(m_rootPath.size() + 1);
    const auto slash = relative.rfind('/');
    place.name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    place.folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    auto known = m_folders.find(place.folder);
    if (known == m_folders.end())
    {
        os::Folder opened = os::OpenFolderBeneath(m_root, place.folder, false, place.error);
        if (place.error)
            return place;
        known = m_folders.emplace(place.folder, std::move(opened)).first;
    }
    place.at = known->second.Fd();
    return place;
}

template <typename Act>
int FileOperations::At(std::initializer_list<const std::string*> paths, Act act) const
{
    for (int attempt = 0;; ++attempt)
    {
        std::vector<Place> places;
        for (const auto* path : paths)
        {
            places.push_back(Locate(*path));
            if (places.back().error)
                return places.back().error;
        }
        const int error = act(places);
        if (error != ENOENT || attempt > 0 || !m_root)
            return error;
        // A folder kept open may have been removed and made again since.
        for (const auto& place : places)
            if (!place.folder.empty())
                m_folders.erase(place.folder);
    }
}

int FileOperations::RenameWith(const std::string& from, const std::string& to, unsigned flags) const
{
    return At({&from, &to}, [flags](const std::vector<Place>& p) {
        return ::renameat2(p[0].at, p[0].name.c_str(), p[1].at, p[1].name.c_str(), flags) == 0 ? 0 : errno;
    });
}

int FileOperations::Rename(const std::string& from, const std::string& to)
{
    return RenameWith(from, to, RENAME_NOREPLACE);
}

int FileOperations::Replace(const std::string& from, const std::string& to)
{
    return RenameWith(from, to, 0);
}

int FileOperations::Move(const std::string& from, const std::string& to)
{
    return At({&from, &to}, [](const std::vector<Place>& p) {
        return os::MoveFile(p[0].at, p[0].name, p[1].at, p[1].name, false, kPieceSuffix);
    });
}

int FileOperations::Delete(const std::string& path)
{
    return At({&path}, [](const std::vector<Place>& p) {
        return ::unlinkat(p[0].at, p[0].name.c_str(), 0) == 0 ? 0 : errno;
    });
}

int FileOperations::Link(const std::string& from, const std::string& to)
{
    return At({&from, &to}, [](const std::vector<Place>& p) {
        return ::linkat(p[0].at, p[0].name.c_str(), p[1].at, p[1].name.c_str(), 0) == 0 ? 0 : errno;
    });
}

int FileOperations::SetMode(const std::string& path, unsigned mode) const
{
    return At({&path}, [mode](const std::vector<Place>& p) {
        return ::fchmodat(p[0].at, p[0].name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    });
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

}
