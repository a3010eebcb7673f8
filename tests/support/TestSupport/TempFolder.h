#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport
{
// A fresh folder below the system's temporary folder (its real path, links
// resolved), removed with everything in it.
class TempFolder
{
public:
    TempFolder();
    // ... below `parent` instead, on the file system that folder is on.
    explicit TempFolder(const std::string& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    // Writes a file below the folder, making its folders.
    void Write(const std::string& relative, const std::string& content) const;
    // The file's content, or "<missing>".
    std::string Read(const std::string& relative) const;

    // Everything below the folder, hidden names too, sorted: a file as
    // "path=content", a folder as "path/", a link as "path->target", a fifo,
    // a socket or a device as "path (special)".
    std::vector<std::string> Snapshot(const std::string& relative = {}) const;

private:
    std::string m_path;
};
}
