#pragma once

#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace TestSupport
{
// Keeps anything from being made, renamed or removed in an existing folder
// while the object lives, as in a folder of the system that a user's program
// may not write, though its sub-folders may be written: for a user the
// folder's permission bits, for root (whom permission bits do not stop) the
// folder becomes immutable. Undone on destruction. Held() is false where
// neither can be done here.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(std::filesystem::path folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool Held() const { return m_immutable || m_readOnly; }

private:
    std::filesystem::path m_folder;
    bool m_immutable = false;
    bool m_readOnly = false;
    mode_t m_mode = 0;
};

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

    bool Held() const { return m_immutable || (m_readOnlyFolder && m_readOnlyFolder->Held()); }

private:
    std::filesystem::path m_file;
    bool m_immutable = false;
    std::optional<UnwritableFolder> m_readOnlyFolder;
};
}
