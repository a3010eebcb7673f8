#include "os/ReplacingFile.h"

#include "os/Mount.h"
#include "os/RemoveTree.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace os
{
namespace fs = std::filesystem;

namespace
{
bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `name` cut to at most `size` bytes, never inside a UTF-8 sequence. A
// sequence has at most three bytes after its first, so the cut steps back
// over no more than those: a name that is no UTF-8 at all keeps as much of
// itself as any other, never nothing.
std::string_view CutName(std::string_view name, std::size_t size)
{
    if (name.size() <= size)
        return name;
    for (int back = 0; back < 3 && size > 1 && IsContinuationByte(name[size]); ++back)
        --size;
    return name.substr(0, size);
}

bool AllOf(std::string_view text, std::string_view digits)
{
    return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

constexpr std::string_view kDecimal = "0123456789";

// Between the writer and the serial of a piece: "-" when the target's name
// is whole, "+" when it was cut to fit.
constexpr char kWhole = '-';
constexpr char kCut = '+';

// Who wrote a piece, as its name says.
enum class WriterKind
{
    // The name is no piece's.
    None,
    // A run of an earlier release, named by its process id alone.
    EarlierRelease,
    // A run named by its whole identity.
    Run,
};

// What a temporary name says: the name of its target (its start, when cut)
// and its writer.
struct Piece
{
    std::string_view target;
    WriterKind kind = WriterKind::None;
    ProcessIdentity writer;
    bool cut = false;
    std::string_view serial;
};

// The writer as a piece's name holds it, after the dot that sets it apart.
std::string WriterMark(const ProcessIdentity& writer)
{
    // Appended, not concatenated: GCC 12 draws a false warning from the
    // latter in an optimised build.
    std::string mark = ".";
    return mark.append(IdentityText(writer));
}

// The writer part of a piece's name: its identity's text, or an earlier
// release's "<pid>".
WriterKind ReadWriter(std::string_view mark, ProcessIdentity& writer)
{
    if (AllOf(mark, kDecimal))
    {
        const auto [end, error] = std::from_chars(mark.data(), mark.data() + mark.size(), writer.pid);
        return error == std::errc() && end == mark.data() + mark.size() && writer.pid > 0 ? WriterKind::EarlierRelease
                                                                                             : WriterKind::None;
    }
    const auto read = ReadIdentityText(mark);
    if (!read)
        return WriterKind::None;
    writer = *read;
    return WriterKind::Run;
}

Piece ReadTemporaryName(std::string_view name, std::string_view suffix)
{
    if (name.size() <= 1 + suffix.size() || !name.starts_with('.') || !name.ends_with(suffix))
        return {};
    std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    const std::string_view mark = rest.substr(dot + 1);
    const auto dash = mark.find_first_of("-+");
    if (dash == std::string_view::npos || !AllOf(mark.substr(dash + 1), kDecimal))
        return {};
    Piece piece;
    piece.kind = ReadWriter(mark.substr(0, dash), piece.writer);
    if (piece.kind == WriterKind::None)
        return {};
    piece.target = rest.substr(0, dot);
    piece.cut = mark[dash] == kCut;
    piece.serial = mark.substr(dash + 1);
    return piece;
}

bool WriterGone(const Piece& piece)
{
    switch (piece.kind)
    {
    case WriterKind::None:
        return false;
    case WriterKind::EarlierRelease:
        return true;
    case WriterKind::Run:
        return RunEnded(piece.writer);
    }
    return false;
}

// The answers for the writers met last, for a walk through many pieces: the
// pieces of one run mostly lie together, and each answer reads /proc.
class WriterCheck
{
public:
    bool Gone(const Piece& piece)
    {
        if (piece.kind != WriterKind::Run)
            return WriterGone(piece);
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_known[i].first == piece.writer)
                return m_known[i].second;
        const bool gone = WriterGone(piece);
        m_known[m_next] = {piece.writer, gone};
        m_next = (m_next + 1) % m_known.size();
        m_count = std::min(m_count + 1, m_known.size());
        return gone;
    }

private:
    std::array<std::pair<ProcessIdentity, bool>, 8> m_known;
    std::size_t m_next = 0;
    std::size_t m_count = 0;
};

// Whether what stands at a piece's name, of the type `type`, has the form its
// kind makes.
bool InForm(PieceKind kind, const Piece& piece, unsigned char type)
{
    switch (kind)
    {
    case PieceKind::Partial:
        return type == DT_REG;
    case PieceKind::SetAside:
        // The file, or the folder that holds it where its name was cut.
        return type == DT_REG || (type == DT_DIR && piece.cut && piece.kind == WriterKind::Run);
    case PieceKind::Staging:
        return type == DT_DIR && !piece.cut && piece.target == kStagingName;
    }
    return false;
}

// A piece made for `target`: its name whole, or its start where it was cut.
bool IsPieceOf(const Piece& piece, std::string_view target)
{
    return piece.cut ? target.starts_with(piece.target) : piece.target == target;
}

void RemovePiece(const fs::path& path)
{
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (fs::is_directory(status))
        RemoveTree(path);
    else if (fs::is_regular_file(status))
        fs::remove(path, error);
}

void RemovePiece(const Folder& folder, const std::string& name)
{
    struct stat status = {};
    if (::fstatat(folder.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(status.st_mode))
        RemoveTreeIn(folder, name);
    else if (S_ISREG(status.st_mode))
        ::unlinkat(folder.Fd(), name.c_str(), 0);
}

// Removes, of the names in a folder, the pieces made with `suffix` by a writer
// that is gone and that `wanted` takes.
template <typename Wanted, typename Remove>
void RemoveLeftoversAmong(const std::vector<std::string>& names, std::string_view suffix, Wanted wanted, Remove remove)
{
    for (const std::string& name : names)
    {
        const Piece piece = ReadTemporaryName(name, suffix);
        if (WriterGone(piece) && wanted(name, piece))
            remove(name);
    }
}

template <typename Wanted>
void RemoveLeftoversWhere(const fs::path& folder, std::string_view suffix, Wanted wanted)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    RemoveLeftoversAmong(names, suffix, wanted, [&](const std::string& name) { RemovePiece(folder / name); });
}

// Writes all of `size` bytes; the error number of a failure, else 0.
int WriteAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// A new piece beside `name` in the folder `at`, or beside the path `name`
// where `at` is the current folder, opened for writing; -1 with errno set
// when it cannot be made.
int OpenPiece(int at, const std::string& name, std::string_view suffix, mode_t mode, std::string& piece)
{
    for (;;)
    {
        piece = at == AT_FDCWD ? TemporaryBeside(name, suffix).string() : TemporaryNameIn(at, name, suffix);
        const int fd = ::openat(at, piece.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // A piece of that name left by an earlier process of the same id.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

// The piece beside `toName` made of a copy of `fromName`; names in the
// folders given, or paths where those are the current folder.
int CopyPiece(int fromAt, const std::string& fromName, int toAt, const std::string& toName, std::string_view suffix,
    std::string& piece)
{
    const int in = ::openat(fromAt, fromName.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat status = {};
    if (::fstat(in, &status) != 0)
    {
        const int error = errno;
        ::close(in);
        return error;
    }
    const int out = OpenPiece(toAt, toName, suffix, 0600, piece);
    if (out < 0)
    {
        const int error = errno;
        ::close(in);
        return error;
    }
    char buffer[65536];
    int error = 0;
    while (error == 0)
    {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            error = got < 0 ? errno : 0;
            break;
        }
        error = WriteAll(out, buffer, static_cast<std::size_t>(got));
    }
    ::close(in);
    // The bits of the source exactly, whatever the umask.
    if (error == 0 && ::fchmod(out, status.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlinkat(toAt, piece.c_str(), 0);
    return error;
}
}

std::string TemporaryName(std::string_view name, std::string_view suffix)
{
    return TemporaryName(ThisProcessIdentity().value_or(ProcessIdentity{::getpid()}), name, suffix);
}

namespace
{
// The name of the piece numbered `serial` that `writer` makes for `name`.
std::string PieceName(
    const ProcessIdentity& writer, std::string_view name, std::string_view suffix, std::string_view serial)
{
    const std::string mark = WriterMark(writer);
    const std::string rest = std::string(serial).append(suffix);
    // The room the name has beside the dot in front and the mark behind it.
    const std::size_t marks = mark.size() + 1 + rest.size();
    const std::size_t room = kNameMax > marks + 1 ? kNameMax - marks - 1 : 0;
    const std::string_view kept = CutName(name, room);
    std::string piece = ".";
    return piece.append(kept).append(mark).append(1, kept.size() < name.size() ? kCut : kWhole).append(rest);
}
}

std::string TemporaryName(const ProcessIdentity& writer, std::string_view name, std::string_view suffix)
{
    // Pieces may be made on several threads at once.
    static std::atomic<unsigned> serial{0};
    return PieceName(writer, name, suffix, std::to_string(serial++));
}

PieceFolderEntry InPieceFolder(std::string_view piece, std::string_view entry, std::string_view suffix)
{
    const Piece folder = ReadTemporaryName(piece, suffix);
    // Only a run named by its whole identity makes piece folders, and only
    // for a name its piece would cut.
    if (folder.kind != WriterKind::Run || !folder.cut)
        return PieceFolderEntry::Stranger;
    if (PieceName(folder.writer, entry, suffix, folder.serial) == piece)
        return PieceFolderEntry::File;
    // A copy's piece is named after the file, by the same run.
    const Piece copy = ReadTemporaryName(entry, suffix);
    if (copy.kind == WriterKind::Run && copy.writer == folder.writer &&
        (copy.target.starts_with(folder.target) || folder.target.starts_with(copy.target)))
        return PieceFolderEntry::CopyUnderWay;
    return PieceFolderEntry::Stranger;
}

namespace
{
// The folders this run made pieces in, by their paths, with the id each had
// when a piece was last made there. By the path: a folder removed during the
// run may give its number to a new one elsewhere.
class PieceFolders
{
public:
    static PieceFolders& Instance()
    {
        // Never destroyed: it is read at the process's exit.
        static PieceFolders& folders = *new PieceFolders;
        return folders;
    }

    void Note(int at)
    {
        struct stat status = {};
        if (::fstat(at, &status) != 0)
        {
            Unknown();
            return;
        }
        const FileId id{status.st_dev, status.st_ino};
        char path[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(at);
        const ssize_t size = ::readlink(link.c_str(), path, sizeof path);
        std::lock_guard lock(m_mutex);
        Own();
        if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path)
            m_unknown = true;
        else
            m_folders.insert_or_assign(std::string(path, static_cast<std::size_t>(size)), id);
    }

    void Unknown()
    {
        std::lock_guard lock(m_mutex);
        Own();
        m_unknown = true;
    }

    bool AnyLeft()
    {
        std::lock_guard lock(m_mutex);
        if (m_owner != ::getpid())
            return false;
        if (m_unknown)
            return true;
        const auto self = ThisProcessIdentity();
        if (!self)
            return !m_folders.empty();
        const std::string mark = WriterMark(*self);
        for (const auto& [path, id] : m_folders)
        {
            int error = 0;
            const Folder folder = OpenFolder(path, error);
            if (!folder)
            {
                // Removed with everything in it, or moved away.
                if (error == ENOENT)
                    continue;
                return true;
            }
            // Another folder at its path: where the pieces went cannot be
            // told. A file system that numbers its files as it reads them in
            // may show the same folder under another number; there the path
            // alone tells.
            if (IdOf(folder) != id && KeepsInodeNumbers(folder.Fd()))
                return true;
            for (const std::string& name : NamesIn(folder, error))
                if (const auto at = name.find(mark); name.starts_with('.') && at != std::string::npos &&
                                                     at + mark.size() < name.size() &&
                                                     (name[at + mark.size()] == kWhole || name[at + mark.size()] == kCut))
                    return true;
            if (error != 0)
                return true;
        }
        return false;
    }

private:
    // A child that fork() made notes its own.
    void Own()
    {
        if (m_owner == ::getpid())
            return;
        m_owner = ::getpid();
        m_folders.clear();
        m_unknown = false;
    }

    std::mutex m_mutex;
    pid_t m_owner = 0;
    std::map<std::string, FileId> m_folders;
    bool m_unknown = false;
};
}

std::string TemporaryNameIn(int folder, std::string_view name, std::string_view suffix)
{
    if (folder == AT_FDCWD)
        PieceFolders::Instance().Unknown();
    else
        PieceFolders::Instance().Note(folder);
    return TemporaryName(name, suffix);
}

bool PiecesLeftByThisRun()
{
    return PieceFolders::Instance().AnyLeft();
}

fs::path TemporaryBeside(const fs::path& target, std::string_view suffix)
{
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        PieceFolders::Instance().Note(fd);
        ::close(fd);
    }
    else
        PieceFolders::Instance().Unknown();
    return target.parent_path() / TemporaryName(target.filename().string(), suffix);
}

bool InPieceForm(std::string_view name, const PieceSuffix& form, unsigned char type)
{
    const Piece piece = ReadTemporaryName(name, form.suffix);
    return piece.kind != WriterKind::None && InForm(form.kind, piece, type);
}

bool IsLeftover(std::string_view name, std::string_view suffix)
{
    return WriterGone(ReadTemporaryName(name, suffix));
}

bool IsLeftoverOf(std::string_view piece, std::string_view name, std::string_view suffix)
{
    const Piece read = ReadTemporaryName(piece, suffix);
    return !read.cut && read.target == name && WriterGone(read);
}

void RemoveLeftovers(const fs::path& target, std::string_view suffix)
{
    const std::string targetName = target.filename().string();
    RemoveLeftoversWhere(target.parent_path(), suffix,
        [&](std::string_view, const Piece& piece) { return IsPieceOf(piece, targetName); });
}

void RemoveLeftovers(const Folder& folder, std::string_view name, std::string_view suffix)
{
    int error = 0;
    RemoveLeftoversAmong(
        NamesIn(folder, error), suffix, [&](std::string_view, const Piece& piece) { return IsPieceOf(piece, name); },
        [&](const std::string& pieceName) { RemovePiece(folder, pieceName); });
}

void RemoveLeftoversIn(const fs::path& folder, std::string_view suffix)
{
    RemoveLeftoversWhere(folder, suffix, [](std::string_view, const Piece&) { return true; });
}

struct LeftoversBelow::Walk
{
    // A folder being read, and its path.
    struct Level
    {
        std::unique_ptr<DIR, int (*)(DIR*)> entries;
        fs::path path;
    };

    Walk(const fs::path& folder, std::span<const PieceSuffix> pieces, WalkProgress progress)
        : pieces(pieces.begin(), pieces.end()), progress(std::move(progress))
    {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto at = fd >= 0 ? MountOf(fd) : std::nullopt;
        if (!at)
        {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        mount = *at;
        Enter(fd, folder);
    }

    // Reads on from the folder `fd` (which it takes), below the others.
    void Enter(int fd, fs::path path)
    {
        DIR* entries = ::fdopendir(fd);
        if (!entries)
        {
            ::close(fd);
            return;
        }
        ++folders;
        levels.push_back({{entries, &::closedir}, std::move(path)});
    }

    // The folder `name` in the one at `at`, when it is a folder of the same
    // mount and no link; -1 otherwise.
    int OpenBelow(int at, const char* name, unsigned char type) const
    {
        if (type != DT_DIR && type != DT_UNKNOWN)
            return -1;
        const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (MountOf(fd) == mount)
            return fd;
        ::close(fd);
        return -1;
    }

    // The leftover that `name` in the folder at `path` is, if it is one;
    // `type` is what the listing said stands there, asked for when it did not.
    std::optional<Leftover> Check(const fs::path& path, const char* name, int at, unsigned char& type)
    {
        for (const PieceSuffix& form : pieces)
        {
            const Piece piece = ReadTemporaryName(name, form.suffix);
            if (piece.kind == WriterKind::None)
                continue;
            type = EntryType(at, name, type);
            if (!InForm(form.kind, piece, type) || !writers.Gone(piece))
                continue;
            // A name cut to fit lost its end: the target cannot be told.
            return Leftover{
                path / name, piece.cut ? fs::path() : path / std::string(piece.target), form.suffix, form.kind, at};
        }
        return std::nullopt;
    }

    void Advance()
    {
        current.reset();
        while (!levels.empty())
        {
            Level& level = levels.back();
            const dirent* entry = ::readdir(level.entries.get());
            if (!entry)
            {
                levels.pop_back();
                continue;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            ++entries;
            if (progress && !progress(folders, entries))
            {
                levels.clear();
                return;
            }
            const int at = ::dirfd(level.entries.get());
            unsigned char type = entry->d_type;
            current = Check(level.path, entry->d_name, at, type);
            if (current)
                return;
            if (const int fd = OpenBelow(at, entry->d_name, type); fd >= 0)
                Enter(fd, level.path / name);
        }
    }

    std::vector<PieceSuffix> pieces;
    WalkProgress progress;
    std::uint64_t mount = 0;
    std::vector<Level> levels;
    WriterCheck writers;
    std::optional<Leftover> current;
    bool started = false;
    std::size_t folders = 0;
    std::size_t entries = 0;
};

LeftoversBelow::LeftoversBelow(const fs::path& folder, std::span<const PieceSuffix> pieces, WalkProgress progress)
    : m_walk(std::make_unique<Walk>(folder, pieces, std::move(progress)))
{}

LeftoversBelow::~LeftoversBelow() = default;

LeftoversBelow::Iterator LeftoversBelow::begin()
{
    if (!m_walk->started)
    {
        m_walk->started = true;
        m_walk->Advance();
    }
    return Iterator(*this);
}

const Leftover& LeftoversBelow::Iterator::operator*() const
{
    return *m_walk->m_walk->current;
}

LeftoversBelow::Iterator& LeftoversBelow::Iterator::operator++()
{
    m_walk->m_walk->Advance();
    return *this;
}

bool LeftoversBelow::Iterator::operator==(std::default_sentinel_t) const
{
    return !m_walk->m_walk->current;
}

LeftoversBelow FindLeftoversBelow(const fs::path& folder, std::initializer_list<PieceSuffix> pieces)
{
    return LeftoversBelow(folder, std::span<const PieceSuffix>(pieces.begin(), pieces.size()));
}

namespace
{
int FlushDescriptorOf(const fs::path& path, int flags, int (*flush)(int))
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = flush(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}
}

int FlushFolder(const fs::path& folder)
{
    return FlushDescriptorOf(folder, O_RDONLY | O_DIRECTORY, ::fsync);
}

int FlushFileSystem(const fs::path& path)
{
    return FlushDescriptorOf(path, O_RDONLY, ::syncfs);
}

namespace
{
// The folder read anew from its handle, which only names it.
int FlushFolderWith(const Folder& folder, int (*flush)(int))
{
    if (!folder)
        return EBADF;
    const int fd = ::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = flush(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}
}

int FlushFolder(const Folder& folder)
{
    return FlushFolderWith(folder, ::fsync);
}

int FlushFileSystem(const Folder& folder)
{
    return FlushFolderWith(folder, ::syncfs);
}

ReplacingFile::ReplacingFile(fs::path target, std::string_view suffix, mode_t mode)
    : m_target(std::move(target)), m_name(m_target.string())
{
    MakePiece(suffix, mode);
}

ReplacingFile::ReplacingFile(const Folder& folder, std::string_view name, std::string_view suffix, mode_t mode)
    : m_target(std::string(name)), m_folder(folder ? ::fcntl(folder.Fd(), F_DUPFD_CLOEXEC, 0) : -1), m_name(name)
{
    if (!m_folder)
        m_error = folder ? errno : EBADF;
    else
        MakePiece(suffix, mode);
}

ReplacingFile::ReplacingFile(const Folder& root, std::string_view relative, std::string_view name, bool make,
    std::string_view suffix, mode_t mode)
    : m_target(relative.empty() ? fs::path(std::string(name)) : fs::path(std::string(relative)) / std::string(name)),
      m_relative(relative), m_name(name)
{
    m_folder = OpenFolderBeneath(root, relative, make, m_error);
    if (!m_folder)
        return;
    m_root = Folder(::fcntl(root.Fd(), F_DUPFD_CLOEXEC, 0));
    if (!m_root)
        m_error = errno;
    else
        MakePiece(suffix, mode);
}

int ReplacingFile::At() const
{
    return m_folder ? m_folder.Fd() : AT_FDCWD;
}

void ReplacingFile::MakePiece(std::string_view suffix, mode_t mode)
{
    m_fd = OpenPiece(At(), m_name, suffix, mode, m_piece);
    if (m_fd < 0)
        m_error = errno;
}

ReplacingFile::~ReplacingFile()
{
    Discard();
}

bool ReplacingFile::Append(const void* bytes, std::size_t size)
{
    if (Good())
        m_error = WriteAll(m_fd, static_cast<const char*>(bytes), size);
    return Good();
}

bool ReplacingFile::Commit(bool durable)
{
    if (!Good())
    {
        Discard();
        return false;
    }
    int error = durable && ::fsync(m_fd) != 0 ? errno : 0;
    if (::close(std::exchange(m_fd, -1)) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = StillInPlace();
    if (error == 0 && ::renameat(At(), m_piece.c_str(), At(), m_name.c_str()) != 0)
        error = errno;
    if (error == 0)
        return true;
    m_error = error;
    ::unlinkat(At(), m_piece.c_str(), 0);
    return false;
}

int ReplacingFile::StillInPlace() const
{
    if (!m_root)
        return 0;
    int error = 0;
    const Folder now = OpenFolderBeneath(m_root, m_relative, false, error);
    if (!now)
        return error;
    const auto id = IdOf(m_folder);
    return id && IdOf(now) == id ? 0 : ESTALE;
}

void ReplacingFile::Discard()
{
    if (m_fd < 0)
        return;
    ::close(std::exchange(m_fd, -1));
    ::unlinkat(At(), m_piece.c_str(), 0);
}

int ReplaceFileWith(const fs::path& target, std::string_view data, std::string_view suffix)
{
    ReplacingFile file(target, suffix);
    file.Append(data);
    file.Commit();
    return file.Error();
}

int ReplaceFileWith(
    const Folder& folder, std::string_view name, std::string_view data, std::string_view suffix, bool durable)
{
    ReplacingFile file(folder, name, suffix);
    file.Append(data);
    file.Commit(durable);
    return file.Error();
}

int RenameWithoutReplacing(int fromFolder, std::string_view from, int toFolder, std::string_view to)
{
    const std::string fromName(from);
    const std::string toName(to);
    if (::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    struct stat status = {};
    if (::fstatat(toFolder, toName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) == 0 ? 0 : errno;
}

int CopyBeside(const fs::path& from, const fs::path& to, std::string_view suffix, fs::path& piece)
{
    std::string made;
    const int error = CopyPiece(AT_FDCWD, from.string(), AT_FDCWD, to.string(), suffix, made);
    piece = made;
    return error;
}

int CopyBeside(const Folder& fromFolder, std::string_view fromName, const Folder& toFolder, std::string_view toName,
    std::string_view suffix, std::string& piece)
{
    return CopyPiece(fromFolder.Fd(), std::string(fromName), toFolder.Fd(), std::string(toName), suffix, piece);
}

int SetAsideName(int at, std::string_view name, std::string_view suffix, std::string& aside)
{
    aside = TemporaryNameIn(at, name, suffix);
    if (!ReadTemporaryName(aside, suffix).cut)
        return 0;
    if (::mkdirat(at, aside.c_str(), 0700) != 0)
    {
        const int error = errno;
        aside.clear();
        return error;
    }
    aside.append("/").append(name);
    return 0;
}

void EndSetAside(int at, const std::string& aside)
{
    if (const auto slash = aside.find('/'); slash != std::string::npos)
        ::unlinkat(at, aside.substr(0, slash).c_str(), AT_REMOVEDIR);
}

int CopyAside(const Folder& folder, std::string_view name, std::string_view suffix, const std::string& aside)
{
    const auto slash = aside.find('/');
    // The piece folder, or the folder itself for a piece beside the file.
    const Folder inner(slash == std::string::npos
                           ? ::fcntl(folder.Fd(), F_DUPFD_CLOEXEC, 0)
                           : ::openat(folder.Fd(), aside.substr(0, slash).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner)
        return errno;
    const std::string leaf = slash == std::string::npos ? aside : aside.substr(slash + 1);
    std::string piece;
    // Its piece is named after the file: one left by a kill is the file's.
    if (const int error = CopyPiece(folder.Fd(), std::string(name), inner.Fd(), std::string(name), suffix, piece))
        return error;
    if (::renameat(inner.Fd(), piece.c_str(), inner.Fd(), leaf.c_str()) == 0)
        return 0;
    const int error = errno;
    ::unlinkat(inner.Fd(), piece.c_str(), 0);
    return error;
}

namespace
{
// A move between two names, each taken against its folder (AT_FDCWD for a path).
// The rename of a move: over what stands at `to`, or never.
int RenameFor(int fromAt, const std::string& from, int toAt, const std::string& to, bool replace)
{
    if (!replace)
        return RenameWithoutReplacing(fromAt, from, toAt, to);
    return ::renameat(fromAt, from.c_str(), toAt, to.c_str()) == 0 ? 0 : errno;
}

int MoveAt(int fromAt, const std::string& from, int toAt, const std::string& to, bool replace, std::string_view suffix)
{
    const int renamed = RenameFor(fromAt, from, toAt, to, replace);
    if (renamed != EXDEV)
        return renamed;
    std::string piece;
    if (const int error = CopyPiece(fromAt, from, toAt, to, suffix, piece))
        return error;
    if (const int error = RenameFor(toAt, piece, toAt, to, replace))
    {
        ::unlinkat(toAt, piece.c_str(), 0);
        return error;
    }
    // The file is in place; a source that cannot be removed stays behind.
    ::unlinkat(fromAt, from.c_str(), 0);
    return 0;
}
}

int MoveFile(const fs::path& from, const fs::path& to, bool replace, std::string_view suffix)
{
    return MoveAt(AT_FDCWD, from.string(), AT_FDCWD, to.string(), replace, suffix);
}

int MoveFile(
    int fromFolder, std::string_view from, int toFolder, std::string_view to, bool replace, std::string_view suffix)
{
    return MoveAt(fromFolder, std::string(from), toFolder, std::string(to), replace, suffix);
}
}
