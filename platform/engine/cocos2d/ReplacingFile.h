#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace cocos2d
{
// Writes a file beside its target and renames it into place on commit, so that
// a failed or abandoned write leaves the old file whole.
class ReplacingFile
{
public:
    // Opens a new temporary file next to the target; its name ends with the suffix.
    explicit ReplacingFile(std::string target, const std::string& suffix = ".tmp");
    // Removes the temporary file unless it was committed.
    ~ReplacingFile();

    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    bool write(const void* bytes, std::size_t size);
    // Renames the file over the target, its data flushed to disk first
    // unless the caller makes it durable itself (one sync for many files).
    bool commit(bool durable = true);
    // The system's error number of the first step that failed (opening,
    // writing, flushing or renaming); 0 while none has.
    int error() const { return m_error; }

    // Removes the temporary files beside the target (with that suffix) that
    // a process which no longer runs left behind: one killed while writing
    // never removed its own. Those of running processes stay.
    static void removeLeftovers(const std::string& target, const std::string& suffix = ".tmp");

private:
    std::string m_target;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
    bool m_failed = false;
    int m_error = 0;
};
}
