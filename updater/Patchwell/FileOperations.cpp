#include "Patchwell/FileOperations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
constexpr std::string_view kPartialSuffix = ".partial";

// The hidden name beside `to` that a copy is written under before it takes its place.
std::string TemporaryBeside(const std::string& to)
{
    const auto slash = to.rfind('/');
    const auto folder = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
    const auto name = slash == std::string::npos ? to : to.substr(slash + 1);
    return folder + "." + name + std::string(kPartialSuffix);
}

// Copies `from` to a temporary file beside `to` with the same permission bits.
int CopyBeside(const std::string& from, const std::string& to, std::string& temporary)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return ErrorCodeFromErrno(errno);
    struct stat status
    {};
    ::fstat(in, &status);
    temporary = TemporaryBeside(to);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, status.st_mode & 07777);
    if (out < 0)
    {
        const int error = errno;
        ::close(in);
        return ErrorCodeFromErrno(error);
    }
    char buffer[65536];
    int error = 0;
    for (;;)
    {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && !error;)
        {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && !error)
        error = errno;
    if (error)
    {
        ::unlink(temporary.c_str());
        return ErrorCodeFromErrno(error);
    }
    return 0;
}

// Renames with the renameat2 `flags`; across file systems copies beside `to`,
// renames the copy into place the same way and deletes the source.
int MoveAcross(const std::string& from, const std::string& to, unsigned flags)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0)
        return 0;
    if (errno != EXDEV)
        return ErrorCodeFromErrno(errno);
    std::string temporary;
    if (const int error = CopyBeside(from, to, temporary))
        return error;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
    {
        const int error = errno;
        ::unlink(temporary.c_str());
        return ErrorCodeFromErrno(error);
    }
    // The new file is in place; a source that stays behind is moved again next run.
    ::unlink(from.c_str());
    return 0;
}

void ListInto(const fs::path& root, const fs::path& relative, bool wantFolders, std::vector<std::string>& out)
{
    std::error_code error;
    for (fs::directory_iterator it(root / relative, error), end; !error && it != end; it.increment(error))
    {
        const auto& entry = *it;
        const auto name = entry.path().filename();
        if (name.native().starts_with('.'))
            continue;
        std::error_code statusError;
        const auto status = entry.symlink_status(statusError);
        if (statusError)
            continue;
        if (fs::is_directory(status))
        {
            if (wantFolders)
                out.push_back((relative / name).generic_string());
            ListInto(root, relative / name, wantFolders, out);
        }
        else if (!wantFolders && fs::is_regular_file(status) &&
                 (status.permissions() & fs::perms::owner_write) != fs::perms::none)
        {
            out.push_back((relative / name).generic_string());
        }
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

int FileOperations::Rename(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return ErrorCodeFromErrno(errno);
}

int FileOperations::Move(const std::string& from, const std::string& to)
{
    return MoveAcross(from, to, RENAME_NOREPLACE);
}

int FileOperations::Delete(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : ErrorCodeFromErrno(errno);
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

bool ReadWholeFile(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int WriteFileReplacing(const fs::path& path, std::string_view data)
{
    ReplacingFileWriter writer(path);
    if (writer.Append(data) && writer.Commit())
        return 0;
    return writer.Error() ? writer.Error() : EIO;
}

ReplacingFileWriter::ReplacingFileWriter(fs::path path)
    : m_path(std::move(path)), m_temporary(TemporaryBeside(m_path.string()))
{
    m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        m_error = errno;
}

ReplacingFileWriter::~ReplacingFileWriter()
{
    Discard();
}

bool ReplacingFileWriter::Append(std::string_view data)
{
    while (Good() && !data.empty())
    {
        const ssize_t written = ::write(m_fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            Fail(written < 0 ? errno : ENOSPC);
        else
            data.remove_prefix(static_cast<std::size_t>(written));
    }
    return Good();
}

bool ReplacingFileWriter::Commit()
{
    if (!Good())
    {
        Discard();
        return false;
    }
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 || ::rename(m_temporary.c_str(), m_path.c_str()) != 0)
    {
        Fail(errno);
        ::unlink(m_temporary.c_str());
        return false;
    }
    return true;
}

void ReplacingFileWriter::Fail(int error)
{
    m_failed = true;
    if (m_error == 0)
        m_error = error;
}

void ReplacingFileWriter::Discard()
{
    if (m_fd < 0)
        return;
    ::close(std::exchange(m_fd, -1));
    ::unlink(m_temporary.c_str());
}

bool IsPartialName(std::string_view name)
{
    return name.size() > 1 + kPartialSuffix.size() && name.starts_with('.') && name.ends_with(kPartialSuffix);
}

int ReplaceFile(const std::string& from, const std::string& to)
{
    return MoveAcross(from, to, 0);
}
}
