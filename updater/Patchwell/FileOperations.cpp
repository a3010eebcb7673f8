/*
 * Carries out the updater's file operations on paths beneath one installation folder, each one
 * relative to an open folder handle. Locate splits a path into a held parent folder and a final
 * name. Opened keeps these handles in m_folders, stamped with a use count, and Trim drops the
 * least recently used. At runs an action over the located places and retries once when a held
 * folder turns out to have been removed. Renames and deletes go through Moved, which forgets the
 * handles at or below the names they touched. Errno classification, CRC-32 file sums and their
 * text form, bounded reads and recursive listing complete it.
 */
#include "Patchwell/FileOperations.h"

#include "Patchwell/NameRule.h"
#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <libdeflate.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Patchwell
{
namespace
{
// Callers stat without following links, so a link falls under Other.
Stands StandsOf(const struct stat& status)
{
    if (S_ISREG(status.st_mode))
        return Stands::File;
    return S_ISDIR(status.st_mode) ? Stands::Folder : Stands::Other;
}

// Reads what `fd` holds, up to `maxBytes`; closes it.
int ReadAll(int fd, std::string& text, std::uint64_t maxBytes)
{
    struct stat status
    {};
    // A folder gives EISDIR and a file already over the bound gives EFBIG, both before any read.
    // ReadAll owns `fd` and closes it on every path.
    int error = ::fstat(fd, &status) != 0                               ? errno
                : S_ISDIR(status.st_mode)                               ? EISDIR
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

// True when the open file or folder `fd` lies on a file system through FUSE.
bool ThroughFuse(int fd)
{
    constexpr decltype(statfs::f_type) kFuse = 0x65735546;
    struct statfs system
    {};
    // A failed fstatfs counts as not FUSE.
    return ::fstatfs(fd, &system) == 0 && system.f_type == kFuse;
}

// Through FUSE the kernel keeps for a while the pages it read of a file by
// one spelling of its name, and may serve them for another file that took
// the name since (exFAT's timestamps cannot tell them apart within a
// second): a file is read as the file system holds it now, for its sum as
// for a comparison of its bytes.
void DropCachedPages(int fd)
{
    // An offset and length of 0 cover the whole file, to its end.
    if (ThroughFuse(fd))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// The sum of what `fd` holds from its start; `pastTheCache`: as the file
// system holds it now, not as the kernel cached it.
int SumAll(int fd, FileSum& sum, bool pastTheCache = true)
{
    if (pastTheCache)
        DropCachedPages(fd);
    // Starts from the empty sum. On a read error the errno is returned, and `sum` holds only what
    // came before it.
    sum = {};
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        sum.Add(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

// True when the two open files hold the same bytes.
bool SameBytes(int first, int second)
{
    DropCachedPages(first);
    DropCachedPages(second);
    char a[65536];
    char b[sizeof a];
    for (;;)
    {
        const ssize_t gotA = ::read(first, a, sizeof a);
        // The second file is read for exactly as many bytes as the first gave. Any other count, or
        // an error, answers false. The caller has already checked that the sizes are equal.
        const ssize_t gotB = gotA <= 0 ? gotA : ::read(second, b, static_cast<std::size_t>(gotA));
        if (gotA < 0 || gotB != gotA)
            return false;
        // Both files reached their end together with every block equal.
        if (gotA == 0)
            return true;
        if (std::memcmp(a, b, static_cast<std::size_t>(gotA)) != 0)
            return false;
    }
}
}

// Maps an errno onto the updater's error codes. An errno not listed is offset by kErrorOtherBase,
// so ENOSPC becomes kErrorOtherBase + ENOSPC, and the errno can be recovered by subtracting.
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

// Only ENOENT is Gone, and Gone is what makes At retry with its folders opened anew. EISDIR counts
// as Taken, and interrupted or busy calls count as Passing.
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

// EXDEV is what Locate and FolderAt give for a path outside the root, so that is reported like a
// link. Every other failure means a folder on the way could not be searched.
Way WayOf(int error)
{
    switch (error)
    {
    case 0:
        return Way::Reached;
    case ENOENT:
        return Way::Missing;
    case ELOOP:
    case EXDEV:
        return Way::Link;
    case ENOTDIR:
        return Way::File;
    default:
        return Way::Unsearchable;
    }
}

// A way that was reached or is simply missing needs no words, and gets the empty string.
const char* WordsFor(Way way)
{
    switch (way)
    {
    case Way::Reached:
    case Way::Missing:
        break;
    case Way::Link:
        return "a link stands on its way";
    case Way::File:
        return "a file stands on its way";
    case Way::Unsearchable:
        return "a folder on its way cannot be looked into";
    }
    return "";
}

// An empty relative part gives the folder itself: "a" and "b/c" give "a/b/c".
std::string Join(const std::string& folder, std::string_view relative)
{
    return relative.empty() ? folder : folder + "/" + std::string(relative);
}

bool NoHardLinks(int error)
{
    // What link() says where the file system keeps one name a file.
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK || error == EXDEV;
}

// The root is opened once. Its failure is kept in m_rootError and returned by each later Opened of
// the root.
FileOperations::FileOperations(const std::string& installFolder) : m_rootPath(installFolder)
{
    m_root = os::OpenFolder(installFolder, m_rootError);
}

// m_folders may hold several spellings under one key, so only an entry of the same spelling is
// reused. Another spelling opens and holds a handle of its own. A missing folder is made only when
// `make` is set.
const os::Folder* FileOperations::Opened(const std::string& relative, bool make, int& error)
{
    error = 0;
    if (relative.empty())
    {
        error = m_rootError;
        return m_root ? &m_root : nullptr;
    }
    InstallName name(relative);
    for (auto [known, end] = m_folders.equal_range(name); known != end; ++known)
        if (known->first.SameSpelling(name))
        {
            // m_uses only grows, so a larger stamp means a more recent use. Trim relies on this.
            known->second.used = ++m_uses;
            return &known->second.folder;
        }
    os::Folder opened = os::OpenFolderBeneath(m_root, relative, make, error);
    if (error)
        return nullptr;
    return &m_folders.emplace(std::move(name), Held{std::move(opened), ++m_uses})->second.folder;
}

// Each pass erases the entry with the smallest use stamp until no more than kHeldFolders remain.
// Erasing invalidates any pointer Opened returned to that entry.
void FileOperations::Trim()
{
    // Before an operation locates its folders, never while one holds them.
    while (m_folders.size() > kHeldFolders)
        m_folders.erase(std::min_element(m_folders.begin(), m_folders.end(),
            [](const auto& first, const auto& second) { return first.second.used < second.second.used; }));
}

// A trailing "/" on the root is ignored, and at least one character must follow "root/". With root
// "/opt/app/", "/opt/app/a/b" gives "a/b", while "/opt/apps/x" and "/opt/app/" give false.
bool FileOperations::Below(const std::string& path, std::string& relative) const
{
    const std::string_view root = m_rootPath.ends_with('/')
                                      ? std::string_view(m_rootPath).substr(0, m_rootPath.size() - 1)
                                      : std::string_view(m_rootPath);
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
        return false;
    relative = path.substr(root.size() + 1);
    return true;
}

// "/root/a/b.txt" gives relative "a" and name "b.txt". "/root/x" gives an empty relative part,
// meaning the root, and name "x". A path outside the root gets EXDEV and no folder.
FileOperations::Place FileOperations::Locate(const std::string& path, bool make)
{
    Place place;
    std::string relative;
    if (path == m_rootPath)
    {
        place.folder = Opened({}, false, place.error);
        place.name.assign(1, '.'); // the folder itself
        return place;
    }
    if (!Below(path, relative))
    {
        place.error = EXDEV;
        return place;
    }
    const auto slash = relative.rfind('/');
    place.name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    place.relative = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    place.folder = Opened(place.relative, make, place.error);
    return place;
}

// Drops the held handles for `relative` and for every folder beneath it, so the next use opens
// them from the root by name.
void FileOperations::Forget(const InstallName& relative)
{
    const auto gone = AtOrBelow(m_folders, relative);
    m_folders.erase(gone.begin(), gone.end());
}

template <typename Act>
int FileOperations::At(std::initializer_list<const std::string*> paths, Act act)
{
    // Trimming happens before any place is located, so the folder pointers in `places` stay valid
    // while `act` runs.
    Trim();
    for (int attempt = 0;; ++attempt)
    {
        // The places are rebuilt on each attempt, because the retry must reach through folders
        // opened anew. The first path that cannot be located ends the call without running `act`.
        std::vector<Place> places;
        for (const auto* path : paths)
        {
            places.push_back(Locate(*path));
            if (places.back().error)
                return places.back().error;
        }
        const int error = act(places);
        // One retry at most, and only for ENOENT. Any other result, or a second ENOENT, is
        // returned as it is.
        if (KindOf(error) != ErrorKind::Gone || attempt > 0)
            return error;
        // A folder kept open may have been removed (and made again) since:
        // it is opened anew. One still in place answered for itself.
        bool forgot = false;
        // A held folder whose link count has dropped to 0 has been removed from the tree. The
        // root, with its empty relative part, is never checked or forgotten.
        for (const auto& place : places)
            if (struct stat status{}; !place.relative.empty() && m_folders.contains(InstallName(place.relative)) &&
                                      ::fstat(place.folder->Fd(), &status) == 0 && status.st_nlink == 0)
            {
                Forget(InstallName(place.relative));
                forgot = true;
            }
        if (!forgot)
            return error;
    }
}

int FileOperations::Rename(const std::string& from, const std::string& to)
{
    return At({&from, &to}, [this](const std::vector<Place>& p) {
        return Moved(p, os::RenameWithoutReplacing(p[0].folder->Fd(), p[0].name, p[1].folder->Fd(), p[1].name));
    });
}

// Unlike Rename, renameat replaces whatever stands at `to` when it can.
int FileOperations::Replace(const std::string& from, const std::string& to)
{
    return At({&from, &to}, [this](const std::vector<Place>& p) {
        return Moved(
            p, ::renameat(p[0].folder->Fd(), p[0].name.c_str(), p[1].folder->Fd(), p[1].name.c_str()) == 0 ? 0 : errno);
    });
}

int FileOperations::Move(const std::string& from, const std::string& to)
{
    return At({&from, &to}, [this](const std::vector<Place>& p) {
        return Moved(p, os::MoveFile(p[0].folder->Fd(), p[0].name, p[1].folder->Fd(), p[1].name, false, kPieceSuffix));
    });
}

int FileOperations::Delete(const std::string& path)
{
    return At({&path}, [this](const std::vector<Place>& p) {
        // With no flags, unlinkat removes only names that are not folders.
        return Moved(p, ::unlinkat(p[0].folder->Fd(), p[0].name.c_str(), 0) == 0 ? 0 : errno);
    });
}

int FileOperations::Moved(const std::vector<Place>& places, int error)
{
    // What stood at those names is elsewhere or gone: a folder kept open
    // there, or below, would answer for a name it no longer has.
    if (error == 0)
        for (const auto& place : places)
            Forget(place.Named());
    return error;
}

// Every held handle goes. The root handle is kept apart and stays.
void FileOperations::ForgetFolders()
{
    m_folders.clear();
}

int FileOperations::KeepSecondName(const std::string& from, const std::string& to)
{
    return At({&from, &to}, [](const std::vector<Place>& p) {
        const int from = p[0].folder->Fd();
        const int to = p[1].folder->Fd();
        if (::linkat(from, p[0].name.c_str(), to, p[1].name.c_str(), 0) == 0)
            return 0;
        // A failure that is not "no hard links", such as EEXIST for a taken second name, is
        // returned as it is.
        if (!NoHardLinks(errno))
            return errno;
        // The copy takes the name only once its data is on disk: a second
        // name never holds less than the file.
        std::string piece;
        if (const int error = os::CopyBeside(*p[0].folder, p[0].name, *p[1].folder, p[1].name, kPieceSuffix, piece))
            return error;
        // The piece was written beside the target under the name CopyBeside chose. If the rename
        // fails, the piece is removed so that no partial copy stays.
        const int error = os::RenameWithoutReplacing(to, piece, to, p[1].name);
        if (error)
            ::unlinkat(to, piece.c_str(), 0);
        return error;
    });
}

int FileOperations::SetMode(const std::string& path, unsigned mode)
{
    return At({&path}, [mode](const std::vector<Place>& p) {
        return ::fchmodat(p[0].folder->Fd(), p[0].name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    });
}

Standing FileOperations::StandsAt(const std::string& path)
{
    Standing standing;
    bool onTheWay = true;
    // onTheWay is cleared inside the action, so it stays true only when locating the folder failed
    // before the name itself was asked about.
    standing.error = At({&path}, [&](const std::vector<Place>& p) {
        onTheWay = false;
        struct stat status
        {};
        if (::fstatat(p[0].folder->Fd(), p[0].name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        standing.at = StandsOf(status);
        return 0;
    });
    if (standing.error == 0)
        return standing;
    // Nothing stands at a name itself missing; the folder it lies in is
    // reached, but may not let its names be told.
    if (!onTheWay)
    {
        standing.at = standing.error == ENOENT ? Stands::Nothing : Stands::Unknown;
        standing.way = standing.at == Stands::Unknown ? Way::Unsearchable : Way::Reached;
        return standing;
    }
    // Nothing stands at a name whose way is missing, a file or a link (which
    // leads to nothing of the installation's); below a folder that cannot be
    // looked into, what stands cannot be told.
    standing.way = WayOf(standing.error);
    // For example, a locate that fails with ENOTDIR gives Way::File and Stands::Nothing, while
    // EACCES gives Way::Unsearchable and Stands::Unknown.
    standing.at = standing.way == Way::Unsearchable ? Stands::Unknown : Stands::Nothing;
    return standing;
}

// Only a regular file counts. A folder, a link or anything else at the name answers ENOENT, which
// ModeOf, SizeOf and StampOf pass on as a missing file.
int FileOperations::StatusOfFile(const std::string& path, struct stat& status)
{
    return At({&path}, [&status](const std::vector<Place>& p) {
        if (::fstatat(p[0].folder->Fd(), p[0].name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        return S_ISREG(status.st_mode) ? 0 : ENOENT;
    });
}

int FileOperations::ModeOf(const std::string& path, unsigned& mode)
{
    struct stat status
    {};
    const int error = StatusOfFile(path, status);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    if (error == 0)
        mode = status.st_mode & 07777;
    return error;
}

int FileOperations::SizeOf(const std::string& path, std::uint64_t& size)
{
    struct stat status
    {};
    const int error = StatusOfFile(path, status);
    if (error == 0)
        size = static_cast<std::uint64_t>(status.st_size);
    return error;
}

// The same device and inode, as with two hard links, means the same file. Otherwise only regular
// files of equal size are compared byte for byte. Any failure to stat or open answers false, and
// At's error is not returned.
bool FileOperations::SameFile(const std::string& first, const std::string& second)
{
    bool same = false;
    At({&first, &second}, [&same](const std::vector<Place>& p) {
        struct stat a
        {};
        struct stat b
        {};
        if (::fstatat(p[0].folder->Fd(), p[0].name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstatat(p[1].folder->Fd(), p[1].name.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        same = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        if (same || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size)
            return 0;
        const int fa = ::openat(p[0].folder->Fd(), p[0].name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const int fb = ::openat(p[1].folder->Fd(), p[1].name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        same = fa >= 0 && fb >= 0 && SameBytes(fa, fb);
        for (const int fd : {fa, fb})
            if (fd >= 0)
                ::close(fd);
        return 0;
    });
    return same;
}

int FileOperations::FlushFile(const std::string& path)
{
    return At({&path}, [](const std::vector<Place>& p) {
        const int fd = ::openat(p[0].folder->Fd(), p[0].name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // O_NOFOLLOW makes a link at the name fail with ELOOP, which is reported as ENOENT: a link
        // counts as no file.
        if (fd < 0)
            return errno == ELOOP ? ENOENT : errno;
        const int error = ::fsync(fd) != 0 ? errno : 0;
        ::close(fd);
        return error;
    });
}

int FileOperations::SumOf(const std::string& path, FileSum& sum)
{
    return At({&path}, [&sum](const std::vector<Place>& p) {
        const int fd = ::openat(p[0].folder->Fd(), p[0].name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ELOOP ? ENOENT : errno;
        struct stat status
        {};
        // A folder or other non-regular file counts as missing. SumAll first drops the cached
        // pages of a file reached through FUSE.
        const int error = ::fstat(fd, &status) != 0 ? errno : !S_ISREG(status.st_mode) ? ENOENT : SumAll(fd, sum);
        ::close(fd);
        return error;
    });
}

namespace
{
FileStamp StampFrom(const struct stat& status)
{
    // The modification time is in nanoseconds: tv_sec 2 with tv_nsec 5 gives 2000000005.
    return {os::FileId{status.st_dev, status.st_ino}, static_cast<std::uint64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}
}

// `fd` stays -1 unless the call succeeds, and then the caller owns it. The stamp comes from fstat
// on the opened descriptor, so it describes the file that was opened even if the name changes
// later.
int FileOperations::OpenToRead(const std::string& path, int& fd, FileStamp& stamp)
{
    fd = -1;
    return At({&path}, [&fd, &stamp](const std::vector<Place>& p) {
        const int opened = ::openat(p[0].folder->Fd(), p[0].name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0)
            return errno == ELOOP ? ENOENT : errno;
        struct stat status
        {};
        const int error = ::fstat(opened, &status) != 0 ? errno : !S_ISREG(status.st_mode) ? ENOENT : 0;
        if (error)
        {
            ::close(opened);
            return error;
        }
        DropCachedPages(opened);
        stamp = StampFrom(status);
        fd = opened;
        return 0;
    });
}

int FileOperations::StampOf(const std::string& path, FileStamp& stamp)
{
    struct stat status
    {};
    const int error = StatusOfFile(path, status);
    if (error == 0)
        stamp = StampFrom(status);
    return error;
}

int SumOfThisProgram(FileSum& sum)
{
    // The pages the process runs from are the file's own: no other file took
    // its name while it is mapped.
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = SumAll(fd, sum, false);
    ::close(fd);
    return error;
}

void FileSum::Add(std::string_view bytes)
{
    // The CRC of no bytes is 0: an empty sum goes on from there. zlib's
    // CRC-32, at the pace the processor's carry-less multiply allows: every
    // download's bytes pass through it as they arrive.
    crc = libdeflate_crc32(crc, bytes.data(), bytes.size());
    // `size` counts every byte fed, and the CRC carries on from its last value, so adding "ab" and
    // then "c" gives the same sum as adding "abc".
    size += bytes.size();
}

std::string ToText(const FileSum& sum)
{
    char crc[9];
    // The CRC is written as eight lowercase hex digits, zero-padded: size 5 with CRC 0x1a2b gives
    // "5:00001a2b". Nine chars hold the eight digits and the terminator.
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(sum.crc));
    return std::to_string(sum.size) + ":" + crc;
}

std::optional<FileSum> FileSumFrom(std::string_view text)
{
    const auto colon = text.find(':');
    // Exactly eight characters must follow the colon, and at least one digit must come before it.
    if (colon == std::string_view::npos || colon == 0 || text.size() - colon - 1 != 8)
        return std::nullopt;
    FileSum sum;
    const auto [sizeEnd, sizeError] = std::from_chars(text.data(), text.data() + colon, sum.size);
    // Both parts must parse to their very end. The CRC is read in base 16 without a "0x" prefix,
    // so ToText's form reads back to the same sum.
    const auto [crcEnd, crcError] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), sum.crc, 16);
    if (sizeError != std::errc() || sizeEnd != text.data() + colon || crcError != std::errc() ||
        crcEnd != text.data() + text.size())
        return std::nullopt;
    return sum;
}

bool FileOperations::ThroughFuse(const std::string& path)
{
    bool fuse = false;
    At({&path}, [&fuse](const std::vector<Place>& p) {
        // Asks about the folder that holds the name, not the name itself. A path that cannot be
        // located answers false.
        fuse = Patchwell::ThroughFuse(p[0].folder->Fd());
        return 0;
    });
    return fuse;
}

std::optional<os::FileId> FileOperations::FileIdOf(const std::string& path)
{
    std::optional<os::FileId> id;
    // A link is identified by itself, not by its target. Any failure leaves nullopt.
    At({&path}, [&id](const std::vector<Place>& p) {
        struct stat status
        {};
        if (::fstatat(p[0].folder->Fd(), p[0].name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        id = os::FileId{status.st_dev, status.st_ino};
        return 0;
    });
    return id;
}

const os::Folder* FileOperations::FolderAt(const std::string& path, bool make, int& error)
{
    // The returned pointer lives in m_folders, so it is valid only until the next call that trims
    // or forgets. Callers use it at once.
    Trim();
    std::string relative;
    if (path == m_rootPath)
        return Opened({}, false, error);
    if (!Below(path, relative))
    {
        error = EXDEV;
        return nullptr;
    }
    return Opened(relative, make, error);
}

int FileOperations::MakeFolders(const std::string& path)
{
    int error = 0;
    // OpenFolderBeneath is asked to make what is missing, and the new folder is then held like any
    // other.
    FolderAt(path, true, error);
    return error;
}

// Walks up from `path` until a folder can be opened, so the nearest existing folder decides. If
// "/root/a/b" is missing, "/root/a" is checked. An error other than ENOENT, or reaching the root,
// ends the walk.
int FileOperations::MayChange(const std::string& path)
{
    for (std::string folder = path;;)
    {
        int error = 0;
        const os::Folder* opened = FolderAt(folder, false, error);
        if (opened)
        {
            // The system's own check of the folder itself, through its handle
            // (opened only to name it); where the handle cannot be named so,
            // the operations tell.
            const std::string named = "/proc/self/fd/" + std::to_string(opened->Fd());
            if (::access(named.c_str(), W_OK | X_OK) == 0)
                return 0;
            return errno == ENOENT ? 0 : errno;
        }
        const auto slash = folder.rfind('/');
        if (error != ENOENT || folder == m_rootPath || slash == std::string::npos)
            return error;
        folder.resize(slash);
    }
}

// Not run through At, so there is no retry. AT_REMOVEDIR fails, with ENOTEMPTY for instance, when
// anything is left inside. Held handles are forgotten only after the folder is gone.
int FileOperations::RemoveEmptyFolder(const std::string& path)
{
    const Place place = Locate(path);
    if (place.error)
        return place.error;
    if (::unlinkat(place.folder->Fd(), place.name.c_str(), AT_REMOVEDIR) != 0)
        return errno;
    Forget(place.Named());
    return 0;
}

int FileOperations::RemoveTree(const std::string& path, const std::function<bool()>& stopRequested)
{
    const Place place = Locate(path);
    // A tree that is missing counts as removed.
    if (place.error)
        return KindOf(place.error) == ErrorKind::Gone ? 0 : place.error;
    // Without a stop callback the removal runs to the end. With one, it goes on only while no stop
    // is requested.
    const os::RemoveProgress goOn = [&stopRequested](std::size_t, std::size_t) {
        return !stopRequested || !stopRequested();
    };
    const std::error_code error = os::RemoveTreeIn(*place.folder, place.name, goOn);
    // Forgotten even after a failure or a stop, since part of the tree may already be gone.
    Forget(place.Named());
    return error.value();
}

int FileOperations::Write(const std::string& path, std::string_view data, bool durable)
{
    return At({&path}, [&](const std::vector<Place>& p) {
        // Goes through At, so a held folder that turns out to have been removed gets one retry.
        return os::ReplaceFileWith(*p[0].folder, p[0].name, data, kPieceSuffix, durable);
    });
}

int FileOperations::Read(const std::string& path, std::string& text, std::uint64_t maxBytes)
{
    return At({&path}, [&](const std::vector<Place>& p) {
        // ReadAll closes the descriptor. An open failure is returned as its errno.
        const int fd = ::openat(p[0].folder->Fd(), p[0].name.c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? errno : ReadAll(fd, text, maxBytes);
    });
}

int FileOperations::FlushFolder(const std::string& path)
{
    int error = 0;
    const os::Folder* folder = FolderAt(path, false, error);
    return folder ? os::FlushFolder(*folder) : error;
}

int FileOperations::FlushFileSystem(const std::string& path)
{
    int error = 0;
    const os::Folder* folder = FolderAt(path, false, error);
    return folder ? os::FlushFileSystem(*folder) : error;
}

// Maps each entry's kind to Stands. `error` is set by FolderAt or by EntriesIn, and the entries
// then hold whatever was read.
std::vector<FileOperations::Entry> FileOperations::EntriesOf(const std::string& path, int& error)
{
    std::vector<Entry> entries;
    const os::Folder* folder = FolderAt(path, false, error);
    if (!folder)
        return entries;
    for (auto& entry : os::EntriesIn(*folder, error))
        entries.push_back({std::move(entry.name), entry.kind == os::FolderEntry::Kind::File     ? Stands::File
                                                  : entry.kind == os::FolderEntry::Kind::Folder ? Stands::Folder
                                                                                                : Stands::Other});
    return entries;
}

// Recursive step of FilesBelow and FoldersBelow. A folder that is missing is skipped silently.
// Only the first failure of the whole walk is kept, because `error` is set only while it is still
// 0.
void FileOperations::ListInto(
    const std::string& folder, const std::string& relative, bool wantFolders, std::vector<InstallName>& out, int& error)
{
    int reached = 0;
    const std::string path = Join(folder, relative);
    const os::Folder* opened = FolderAt(path, false, reached);
    int listed = 0;
    const auto entries = opened ? EntriesOf(path, listed) : std::vector<Entry>{};
    // A folder that is not there holds nothing; one that cannot be read
    // whole is told, with what was read.
    if (const int failure = reached && reached != ENOENT ? reached : listed; failure && !error)
        error = failure;
    // The files first, while this folder is held; then the folders below,
    // each of which may close it.
    std::vector<InstallName> folders;
    const InstallName parent(relative);
    for (const auto& entry : entries)
    {
        if (NameRule::IsHidden(entry.name))
            continue;
        InstallName below = parent.Child(entry.name);
        if (entry.stands == Stands::Folder)
        {
            folders.push_back(std::move(below));
            continue;
        }
        if (wantFolders || entry.stands != Stands::File)
            continue;
        // Only a file's permissions take a question of their own.
        struct stat status
        {};
        // Stats the name again without following links. A regular file is listed only when its
        // owner-write bit is set, and a failed stat leaves it out.
        if (::fstatat(opened->Fd(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            (status.st_mode & S_IWUSR))
            out.push_back(std::move(below));
    }
    // When folders are wanted, each one is appended after everything found beneath it.
    for (auto& below : folders)
    {
        ListInto(folder, below.Spelling(), wantFolders, out, error);
        if (wantFolders)
            out.push_back(std::move(below));
    }
}

std::vector<InstallName> FileOperations::FilesBelow(const std::string& path, int& error)
{
    error = 0;
    std::vector<InstallName> files;
    ListInto(path, {}, false, files, error);
    // Sorting makes the result independent of the order in which the folders were read.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<InstallName> FileOperations::FoldersBelow(const std::string& path, int& error)
{
    error = 0;
    std::vector<InstallName> folders;
    ListInto(path, {}, true, folders, error);
    std::sort(folders.begin(), folders.end());
    return folders;
}

void FileOperations::RemoveEmptyFoldersBelow(const std::string& path)
{
    // What cannot be listed is left as it is: only empty folders go.
    int error = 0;
    // Failures to list are ignored, and the sorted list is walked from its end. Where a folder
    // sorts before the folders below it, those are tried first, so a parent emptied by them can go
    // too.
    const auto folders = FoldersBelow(path, error);
    // One that holds anything stays: its failure is no failure.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        RemoveEmptyFolder(Join(path, it->Spelling()));
}
}
