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
    // Flushes the data to disk and renames the file over the target.
    bool commit();

private:
    std::string m_target;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
    bool m_failed = false;
};
}
