#pragma once

#include <filesystem>
#include <sys/stat.h>

namespace TestSupport
{
// Keeps an existing file from being removed while the object lives, as a file
// that another program holds open is on the target: for a user its folder
// becomes read-only, for root (whom permissions do not stop) the file becomes
// immutable. Undone on destruction. Held() is false where neither can be done
// here (root without the right to make files immutable).
class UnremovableFile
{
public:
    explicit UnremovableFile(std::filesystem::path file);
    ~UnremovableFile();
    UnremovableFile(const UnremovableFile&) = delete;
    UnremovableFile& operator=(const UnremovableFile&) = delete;

    bool Held() const { return m_immutable || m_readOnlyFolder; }

private:
    std::filesystem::path m_file;
    bool m_immutable = false;
    bool m_readOnlyFolder = false;
    mode_t m_folderMode = 0;
};
}
