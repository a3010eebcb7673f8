#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Patchwell
{
// The system error codes that the updater reports and acts on.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorAlreadyExists = 183;
// Any other failure is reported as this base plus the errno value.
inline constexpr int kErrorOtherBase = 10000;

int ErrorCodeFromErrno(int error);

// The file operations of the swap. Each returns 0 on success or an error code.
// Virtual so that a test can make one operation fail with a chosen code.
class FileOperations
{
public:
    virtual ~FileOperations() = default;

    // Renames within a file system; fails with kErrorAlreadyExists when `to` exists.
    virtual int Rename(const std::string& from, const std::string& to);
    // As Rename, but copies and then deletes when the two lie on different file systems.
    virtual int Move(const std::string& from, const std::string& to);
    virtual int Delete(const std::string& path);
};

// True when something that is not a folder exists at `path` (a link counts as itself).
bool FileExists(const std::string& path);

// The files below `folder`, as relative paths with "/" in ascending order, that
// the swap takes: plain files the owner may write. Hidden names (a leading ".")
// are skipped together with what lies below them; links are skipped.
std::vector<std::string> ListFilesRecursive(const std::string& folder);

// The sub-folders below `folder` (hidden ones skipped), relative, parents first.
std::vector<std::string> ListFoldersRecursive(const std::string& folder);

bool ReadWholeFile(const std::filesystem::path& path, std::string& text);

// Writes `data` beside `path` and renames it into place, so a failed write
// leaves the old file whole; 0, or the errno of the failure.
int WriteFileReplacing(const std::filesystem::path& path, std::string_view data);

// Writes a file piece by piece beside `path` and renames it into place on
// Commit, so neither a failed write nor an abandoned one (destroyed without
// Commit) touches the old file; the piece beside is removed then.
class ReplacingFileWriter
{
public:
    explicit ReplacingFileWriter(std::filesystem::path path);
    ~ReplacingFileWriter();
    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    // False when the file beside could not be made, or a write failed.
    bool Good() const { return m_fd >= 0 && !m_failed; }
    bool Append(std::string_view data);
    // Closes the file beside and renames it onto `path`; false when anything failed.
    bool Commit();

    const std::filesystem::path& Path() const { return m_path; }
    // The errno value of the first failure, 0 while none.
    int Error() const { return m_error; }

private:
    void Discard();
    void Fail(int error);

    std::filesystem::path m_path;
    std::string m_temporary;
    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0;
};

// True for the hidden name (".<name>.partial") that a file is written under
// beside its place before it takes it; one that outlives its writer is a
// leftover of a run that was killed.
bool IsPartialName(std::string_view name);

// Renames `from` over `to`, copying across file systems; 0 or an error code.
int ReplaceFile(const std::string& from, const std::string& to);
}
