/*
 * Replaces a file without leaving it half written. The constructor opens a uniquely named
 * temporary beside the target, write appends to it and refuses everything after the first failure,
 * and commit flushes, optionally syncs, closes and renames it over the target. The destructor
 * removes a temporary that never reached commit. removeLeftovers deletes other temporaries whose
 * process id, read from the name, belongs to a process that has ended. m_error keeps only the
 * first errno recorded.
 */
#include "cocos2d/ReplacingFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace cocos2d
{
ReplacingFile::ReplacingFile(std::string target, const std::string& suffix) : m_target(std::move(target))
{
    // Several writers may replace the same file at once; each gets its own
    // name, "<target>.<process id>-<serial><suffix>".
    static std::atomic<unsigned> serial{0};
    // For example "save.dat.1234-0.tmp": the process id keeps processes apart, and the atomic
    // serial keeps writers within one process apart.
    m_temporary = m_target + "." + std::to_string(getpid()) + "-" + std::to_string(serial++) + suffix;
    m_file = std::fopen(m_temporary.c_str(), "wb");
    if (!m_file)
        m_error = errno;
}

ReplacingFile::~ReplacingFile()
{
    if (m_file)
    {
        std::fclose(m_file);
        // Reached only without commit, which nulls m_file, so a committed file is never removed
        // here.
        std::remove(m_temporary.c_str());
    }
}

bool ReplacingFile::write(const void* bytes, std::size_t size)
{
    if (!m_file || m_failed)
        return false;
    // A zero-size write skips fwrite and counts as success.
    if (size > 0 && std::fwrite(bytes, 1, size, m_file) != size)
    {
        m_failed = true;
        m_error = errno;
    }
    return !m_failed;
}

bool ReplacingFile::commit(bool durable)
{
    if (!m_file)
        return false;
    // Short-circuits: after a failed write, neither the flush nor the sync is tried.
    bool ok = !m_failed && std::fflush(m_file) == 0 && (!durable || fsync(fileno(m_file)) == 0);
    if (!ok && m_error == 0)
        m_error = errno;
    // fclose comes first in the expression so the file is closed even when ok is already false.
    ok = std::fclose(m_file) == 0 && ok;
    if (!ok && m_error == 0)
        m_error = errno;
    m_file = nullptr;
    if (ok && std::rename(m_temporary.c_str(), m_target.c_str()) == 0)
        return true;
    if (m_error == 0)
        m_error = errno;
    // On any failure the temporary goes and the target keeps its old contents.
    std::remove(m_temporary.c_str());
    return false;
}

namespace
{
// The writer's process id in a temporary name "<prefix><process id>-<serial><suffix>"; 0 when the name is not one.
pid_t WriterOf(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    // With prefix "save.dat." and suffix ".tmp", the name "save.dat.1234-0.tmp" leaves the middle
    // "1234-0", which gives process id 1234.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return 0;
    const std::string_view middle(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos || dash + 1 == middle.size())
        return 0;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(middle.data(), middle.data() + dash, pid);
    if (error != std::errc() || end != middle.data() + dash || pid <= 0)
        return 0;
    // The serial must be all digits; an empty one was already rejected by the dash check.
    for (char c : middle.substr(dash + 1))
        if (c < '0' || c > '9')
            return 0;
    return pid;
}
}

void ReplacingFile::removeLeftovers(const std::string& target, const std::string& suffix)
{
    namespace fs = std::filesystem;
    const fs::path targetPath(target);
    const std::string prefix = targetPath.filename().string() + ".";
    std::error_code error;
    // The scan stops quietly at the first directory error; leftovers not yet reached stay.
    for (fs::directory_iterator it(targetPath.parent_path(), error), end; !error && it != end; it.increment(error))
    {
        const pid_t writer = WriterOf(it->path().filename().string(), prefix, suffix);
        // A process that runs, or that this one may not signal, may still be writing.
        if (writer == 0 || writer == getpid() || ::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        // Only regular files are removed; symlink_status keeps a link from being followed to its
        // target.
        if (fs::is_regular_file(it->symlink_status(ignored)))
            fs::remove(it->path(), ignored);
    }
}
}
