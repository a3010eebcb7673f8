#include "os/Process.h"

#include "os/LineWriter.h"
#include "os/StopRequest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace os
{
namespace
{
std::string ReadLink(const std::string& link)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink(link, error);
    return error ? std::string() : target.string();
}

// Reaps the children this process started. Its thread sleeps while no child
// is left to reap, and is joined when the process ends.
class ChildReaper
{
public:
    static ChildReaper& Instance()
    {
        static ChildReaper reaper;
        return reaper;
    }

    ~ChildReaper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Add(pid_t child)
    {
        std::lock_guard lock(m_mutex);
        m_children.push_back(child);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        m_wake.notify_all();
    }

private:
    ChildReaper() = default;

    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping)
        {
            std::erase_if(m_children, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; });
            if (m_children.empty())
                m_wake.wait(lock, [this] { return m_stopping || !m_children.empty(); });
            else
                m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<pid_t> m_children;
    bool m_stopping = false;
    std::thread m_thread;
};
}

namespace
{
// The system reads this much of a file to tell its format; a "#!" line must
// name its interpreter within it.
constexpr std::size_t FormatBytes = 256;
// Scripts in a chain of "#!" lines, each the interpreter of the one before,
// as every version of the system follows.
constexpr int MaxScriptDepth = 4;
constexpr const char* MissingReason = "it is missing";

StartCheck Refused(int error, std::string reason)
{
    return {error, std::move(reason)};
}

// A file descriptor closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor != -1)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// Reads up to `size` bytes at `offset`; what was read, fewer at the end of the file.
std::string ReadAt(int descriptor, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t got = ::pread(descriptor, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The ELF identity of this process's own executable: class, byte order and
// machine. None when it cannot be read.
struct ElfIdentity
{
    unsigned char elfClass = 0;
    unsigned char byteOrder = 0;
    std::uint16_t machine = 0;
    bool operator==(const ElfIdentity&) const = default;
};

std::optional<ElfIdentity> IdentityOf(const std::string& header)
{
    // e_machine sits at the same place in both classes.
    if (header.size() < sizeof(Elf32_Ehdr) || header.compare(0, SELFMAG, ELFMAG) != 0)
        return std::nullopt;
    ElfIdentity identity;
    identity.elfClass = static_cast<unsigned char>(header[EI_CLASS]);
    identity.byteOrder = static_cast<unsigned char>(header[EI_DATA]);
    std::memcpy(&identity.machine, header.data() + offsetof(Elf32_Ehdr, e_machine), sizeof identity.machine);
    return identity;
}

const std::optional<ElfIdentity>& OwnIdentity()
{
    static const std::optional<ElfIdentity> identity = [] {
        Descriptor own(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
        return own.Get() == -1 ? std::nullopt : IdentityOf(ReadAt(own.Get(), 0, sizeof(Elf64_Ehdr)));
    }();
    return identity;
}

// An ELF image of this machine's class and byte order (checked by the
// caller): its header, its program headers within the file, and the program
// loader it names.
template <class Header, class ProgramHeader>
StartCheck CheckElfImage(int descriptor, std::uint64_t fileSize)
{
    const std::string bytes = ReadAt(descriptor, 0, sizeof(Header));
    if (bytes.size() < sizeof(Header))
        return Refused(ENOEXEC, "it is a damaged ELF image (its header is cut short)");
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
        return Refused(ENOEXEC, "it is an ELF file that is no program");
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 ||
        header.e_phoff + std::uint64_t(header.e_phnum) * sizeof(ProgramHeader) > fileSize)
        return Refused(ENOEXEC, "it is a damaged ELF image (its program headers are not there)");
    for (std::uint64_t i = 0; i < header.e_phnum; ++i)
    {
        const std::string entry = ReadAt(descriptor, header.e_phoff + i * sizeof(ProgramHeader), sizeof(ProgramHeader));
        if (entry.size() < sizeof(ProgramHeader))
            return Refused(ENOEXEC, "it is a damaged ELF image (its program headers are cut short)");
        ProgramHeader program;
        std::memcpy(&program, entry.data(), sizeof program);
        if (program.p_type != PT_INTERP)
            continue;
        if (program.p_filesz < 2 || program.p_filesz > PATH_MAX || program.p_offset + program.p_filesz > fileSize)
            return Refused(ENOEXEC, "it is a damaged ELF image (its program loader's name is not there)");
        std::string loader = ReadAt(descriptor, program.p_offset, program.p_filesz);
        loader.resize(std::strlen(loader.c_str()));
        struct stat status
        {};
        if (::stat(loader.c_str(), &status) != 0)
            return Refused(ENOENT, "its program loader " + loader + " is missing");
        if (!S_ISREG(status.st_mode) || ::access(loader.c_str(), X_OK) != 0)
            return Refused(EACCES, "its program loader " + loader + " cannot be run");
        break;
    }
    return {};
}

StartCheck CheckStartable(const std::string& program, int depth);

// A "#!" line, read as the system reads it: after "#!" and blanks, the
// interpreter's name runs to a blank or the end of the line; it names a
// program that itself starts.
StartCheck CheckInterpreterLine(const std::string& head, int depth)
{
    std::size_t end = head.find_first_of(std::string_view("\n\0", 2));
    if (end == std::string::npos)
    {
        // No end of the line within what the system reads: the interpreter's
        // name must still end there.
        const std::size_t name = head.find_first_not_of(" \t", 2);
        if (head.size() == FormatBytes &&
            (name == std::string::npos || head.find_first_of(" \t", name) == std::string::npos))
            return Refused(ENOEXEC, "its \"#!\" line is too long");
        end = head.size();
    }
    const std::string line = head.substr(2, end - 2);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return Refused(ENOEXEC, "its \"#!\" line names no interpreter");
    const std::string interpreter = line.substr(first, line.find_first_of(" \t", first) - first);
    // A carriage return is part of the name for the system, and invisible in a line.
    const std::string shown = interpreter.find('\r') == std::string::npos
                                  ? interpreter
                                  : interpreter + " (its line ends in a carriage return)";
    StartCheck checked = CheckStartable(interpreter, depth + 1);
    if (!checked)
        checked.reason = "its interpreter " + shown +
                         (checked.reason == MissingReason ? " is missing" : " cannot be started: " + checked.reason);
    return checked;
}

StartCheck CheckStartable(const std::string& program, int depth)
{
    struct stat status
    {};
    if (::stat(program.c_str(), &status) != 0)
    {
        const int error = errno;
        return Refused(error, error == ENOENT ? MissingReason : std::strerror(error));
    }
    if (S_ISDIR(status.st_mode))
        return Refused(EACCES, "it is a folder");
    if (!S_ISREG(status.st_mode))
        return Refused(EACCES, "it is not a regular file");
    if (::access(program.c_str(), X_OK) != 0)
        return Refused(EACCES, "it may not be run");

    // Without blocking: a pipe put in its place meanwhile is no file to wait on.
    Descriptor file(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() == -1)
    {
        // It may be run but not read: nothing more can be told.
        if (errno == EACCES)
            return {};
        const int error = errno;
        return Refused(error, std::strerror(error));
    }
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return Refused(EACCES, "it is not a regular file");
    const std::string head = ReadAt(file.Get(), 0, FormatBytes);
    if (head.empty())
        return Refused(ENOEXEC, "it is empty");
    if (head.starts_with("#!"))
    {
        if (depth >= MaxScriptDepth)
            return Refused(ELOOP,
                "it is one script more than the " + std::to_string(MaxScriptDepth) + " in a chain the system follows");
        return CheckInterpreterLine(head, depth);
    }
    const auto identity = IdentityOf(head);
    if (!identity)
        return Refused(ENOEXEC, "it is no program the system runs (neither an ELF image nor a \"#!\" line)");
    // An own executable that cannot be read leaves the machine unknown: the image is taken as it is.
    if (OwnIdentity() && *identity != *OwnIdentity())
        return Refused(ENOEXEC, "it is an ELF image for another machine");
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (identity->elfClass == ELFCLASS64)
        return CheckElfImage<Elf64_Ehdr, Elf64_Phdr>(file.Get(), size);
    if (identity->elfClass == ELFCLASS32)
        return CheckElfImage<Elf32_Ehdr, Elf32_Phdr>(file.Get(), size);
    return Refused(ENOEXEC, "it is a damaged ELF image (of no known class)");
}
}

StartCheck CheckStartable(const std::string& program)
{
    return CheckStartable(program, 0);
}

std::string GetExecutablePath()
{
    return ReadLink("/proc/self/exe");
}

namespace
{
// The fields of /proc/self/stat that follow the parenthesised command name:
// the state, then the parent, the process group, the session and the
// controlling terminal (0 for none).
struct OwnStat
{
    long parent = 0;
    long session = 0;
    long terminal = 0;
};

std::optional<OwnStat> ReadOwnStat()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    char state = 0;
    long group = 0;
    OwnStat own;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld %ld %ld", &state, &own.parent, &group, &own.session,
            &own.terminal) != 5)
        return std::nullopt;
    return own;
}
}

pid_t GetParentProcessId()
{
    const auto own = ReadOwnStat();
    return own ? static_cast<pid_t>(own->parent) : 0;
}

bool LeadsASessionWithATerminal()
{
    const auto own = ReadOwnStat();
    return own && own->session == ::getpid() && own->terminal != 0;
}

std::string GetProcessImagePath(pid_t process)
{
    if (process <= 0)
        return {};
    return ReadLink("/proc/" + std::to_string(process) + "/exe");
}

int StartProcess(const std::string& program, const std::vector<std::string>& arguments, pid_t& child, Session session,
    Outputs outputs)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // An ignored signal stays ignored across exec; the child starts as a fresh
    // program would, but for a stop signal this program was started with
    // ignored (`nohup`), which the child is started with ignored too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        if (!StartedIgnoring(signal))
            sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    const bool own =
        session == Session::Own || (session == Session::OwnWhereLeadingATerminal && LeadsASessionWithATerminal());
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | (own ? POSIX_SPAWN_SETSID : 0)));
    child = 0;
    // The child writes to the outputs it inherits after what this process printed.
    std::fflush(nullptr);
    // Taken last, so that what this process says before is counted too.
    std::optional<LinesHandedOver> handed;
    std::vector<std::string> settings;
    std::vector<char*> environment;
    if (outputs == Outputs::HandedOver)
    {
        handed.emplace();
        settings = handed->Settings();
        // This process took the counts it was handed out of its environment
        // at its start (TakeLinesNotShown): the program gets this one's only.
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.push_back(*entry);
        for (std::string& setting : settings)
            environment.push_back(setting.data());
        environment.push_back(nullptr);
    }
    const int error =
        posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), handed ? environment.data() : environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
    {
        if (handed)
            handed->GiveBack();
        return error;
    }
    ChildReaper::Instance().Add(child);
    return 0;
}

std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    pid_t child = 0;
    if (StartProcess(program, arguments, child) != 0)
        return std::nullopt;
    return child;
}

std::string GetCurrentFolder()
{
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

std::optional<mode_t> GetFileCreationMask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        unsigned mask = 0;
        if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1)
            return static_cast<mode_t>(mask & 0777);
    }
    return std::nullopt;
}

unsigned ProgramMode(unsigned mode)
{
    return mode | S_IXUSR | (mode & S_IRGRP ? S_IXGRP : 0) | (mode & S_IROTH ? S_IXOTH : 0);
}

bool ProcessMayRun(pid_t process)
{
    return process > 0 && (::kill(process, 0) == 0 || errno != ESRCH);
}

namespace
{
std::mutex& RoomMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The room the living OpenFileRoom objects keep, under RoomMutex().
std::size_t& KeptRoom()
{
    static std::size_t kept = 0;
    return kept;
}

// The files this process holds open now; none when /proc cannot tell.
std::optional<std::size_t> OpenFileCount()
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++count;
    if (error)
        return std::nullopt;
    // The listing's own descriptor was listed too.
    return count > 0 ? count - 1 : 0;
}
}

OpenFileRoom::OpenFileRoom(std::size_t count) : m_count(count)
{
    std::lock_guard lock(RoomMutex());
    const auto open = OpenFileCount();
    rlimit limit = {};
    if (!open || ::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // What others keep is partly open already: counted twice, it asks for
    // more than is needed, never for less.
    const rlim_t wanted = static_cast<rlim_t>(*open) + KeptRoom() + count;
    if (wanted > limit.rlim_max)
        return;
    if (wanted > limit.rlim_cur)
    {
        limit.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return;
    }
    KeptRoom() += count;
    m_granted = true;
}

OpenFileRoom::~OpenFileRoom()
{
    if (!m_granted)
        return;
    std::lock_guard lock(RoomMutex());
    KeptRoom() -= m_count;
}
}
