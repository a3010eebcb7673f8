/*
 * Reads and writes the text form of file lists, which is one "name,value" entry a line. ReadLine
 * splits the text into lines, and ForEachFileListEntry and ReadListLines turn those lines into
 * entries. IsFileListText screens a fetched text before it is read as a list. AppendFileListLine
 * and FileListText write entries so that ReadLine gives each value back unchanged. AppendingFile
 * opens its record through FileOperations on the first Append and makes one write per call.
 */
#include "Patchwell/FileList.h"

#include "Patchwell/FileOperations.h"
#include "os/ReplacingFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace Patchwell
{
namespace
{
void EraseFirst(std::string& text, char c)
{
    // Only the first occurrence goes, so ReadLine strips one "\r" a line, wherever it stands:
    // "a,x\r\r\n" reads as "a,x\r".
    if (auto pos = text.find(c); pos != std::string::npos)
        text.erase(pos, 1);
}
}

std::size_t ReadLine(std::string_view text, std::string& line)
{
    if (text.empty())
        return 0;
    const auto end = text.find('\n');
    // The count includes the "\n", and a last line without one takes the rest: for "a,1\nb,2" the
    // first call takes 4 bytes and the second takes 3.
    const std::size_t taken = end == std::string_view::npos ? text.size() : end + 1;
    line.assign(text.substr(0, taken));
    EraseFirst(line, '\n');
    EraseFirst(line, '\r');
    return taken;
}

void ForEachFileListEntry(
    std::string_view text, const std::function<void(std::string&& name, std::string&& value)>& visit)
{
    text = text.substr(0, text.find('\0'));
    std::string line;
    while (const std::size_t taken = ReadLine(text, line))
    {
        text.remove_prefix(taken);
        // Only the first comma splits, so the value keeps any further commas. The name keeps its
        // "./", which FilePathOf removes.
        const auto comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        std::string name = line.substr(0, comma);
        std::erase_if(name, [](char c) { return c == ' ' || c == '"'; });
        visit(std::move(name), line.substr(comma + 1));
    }
}

ListLines ReadListLines(std::string_view text)
{
    ListLines lines;
    ForEachFileListEntry(text, [&lines](std::string&& name, std::string&& value) {
        lines.push_back({std::move(name), std::move(value)});
    });
    return lines;
}

// Unlike ForEachFileListEntry, this scans past a zero byte, so that the byte itself can be
// reported. An empty text passes.
bool IsFileListText(std::string_view text, std::string& problem)
{
    // Enough of a line to recognise it; the rest of a garbage line says nothing more.
    constexpr std::size_t kShownBytes = 40;
    std::string line;
    int number = 0;
    while (const std::size_t taken = ReadLine(text, line))
    {
        text.remove_prefix(taken);
        ++number;
        // Blanks and tabs before the "<" are skipped. A blank line has no other character and
        // passes.
        const auto first = line.find_first_not_of(" \t");
        const char* refusal = nullptr;
        if (line.find('\0') != std::string::npos)
            refusal = "holds a zero byte";
        else if (first != std::string::npos && line[first] == '<')
            refusal = "is markup, not a \"name,value\" entry";
        if (!refusal)
            continue;
        problem = "line " + std::to_string(number) + " " + refusal + ": " + line.substr(0, kShownBytes);
        if (line.size() > kShownBytes)
            problem += "...";
        return false;
    }
    return true;
}

// ReadLine drops the first "\r" of a line: a line holding one gets another
// in front of it, so that the entry reads back unchanged.
void AppendFileListLine(std::string& text, const InstallName& name, const std::string& value)
{
    const std::size_t lineStart = text.size();
    text += "./";
    text += name.Spelling();
    text += ',';
    text += value;
    // One extra "\r" before the first matches ReadLine's single removal: the value "v\r" is
    // written as "./n,v\r\r\n" and reads back as "v\r".
    if (const auto pos = text.find('\r', lineStart); pos != std::string::npos)
        text.insert(pos, 1, '\r');
    text += '\n';
}

std::string FileListText(const FileList& list)
{
    std::string text;
    for (const auto& [name, value] : list)
        AppendFileListLine(text, name, value);
    return text;
}

AppendingFile::AppendingFile(AppendingFile&& other) noexcept
    : m_operations(other.m_operations), m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1))
{}

int AppendingFile::Append(std::string_view text)
{
    // The file is opened on the first Append. Its folder comes from FileOperations, which refuses
    // a path outside the installation with EXDEV, and only the last part of the path is opened in
    // that folder.
    if (m_fd < 0)
    {
        const auto slash = m_path.rfind('/');
        int error = 0;
        const os::Folder* folder = m_operations.FolderAt(m_path.substr(0, slash), false, error);
        if (!folder)
            return error;
        m_fd = ::openat(
            folder->Fd(), m_path.c_str() + slash + 1, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    if (m_fd < 0)
        return errno;
    ssize_t written;
    do
        written = ::write(m_fd, text.data(), text.size());
    while (written < 0 && errno == EINTR);
    // A write cut short counts as ENOSPC: 60 of 100 bytes written gives ENOSPC. The file stays
    // open for the next Append.
    return written < 0 ? errno : static_cast<std::size_t>(written) < text.size() ? ENOSPC : 0;
}

void AppendingFile::Close()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

std::string FilePathOf(std::string_view listName)
{
    return std::string(listName.starts_with("./") ? listName.substr(2) : listName);
}

bool IsArchive(const InstallName& entry)
{
    // A plain, case-sensitive substring test: "data.zip" and "data.zip.old" both count, ".ZIP"
    // does not.
    return entry.Spelling().find(".zip") != std::string::npos;
}

std::string MakeLocalListName(std::string_view listName)
{
    return "local_" + std::string(listName);
}

FileList SelectChangedEntries(const FileList& remote, const FileList& local)
{
    // A value compares byte for byte.
    FileList changed;
    // The lookup uses the map's own key order, so a local entry under another spelling of the same
    // file is found. The result keeps the remote spelling and value.
    for (const auto& [name, value] : remote)
        if (const auto recorded = local.find(name); recorded == local.end() || recorded->second != value)
            changed.emplace(name, value);
    return changed;
}
}
