#include "Patchwell/OldUpdaterFile.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace Patchwell
{
namespace
{
// In the download folder, hidden like the updater's other records there.
constexpr const char* kNoteName = ".oldupdater";
// The name FUSE gives a file it keeps while it is open: this, then the
// node's number and a count, 8 hexadecimal digits each.
constexpr std::string_view kHiddenPrefix = ".fuse_hidden";
constexpr std::size_t kHiddenDigits = 16;

bool IsFuseHiddenName(std::string_view name)
{
    if (!name.starts_with(kHiddenPrefix) || name.size() != kHiddenPrefix.size() + kHiddenDigits)
        return false;
    name.remove_prefix(kHiddenPrefix.size());
    return std::all_of(
        name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
}

OldUpdaterFile::OldUpdaterFile(FileOperations& operations, std::string installFolder, const std::string& downloadFolder)
    : m_operations(operations), m_installFolder(std::move(installFolder)), m_notePath(Join(downloadFolder, kNoteName))
{}

int OldUpdaterFile::Note(const std::string& path)
{
    if (!m_operations.ThroughFuse(path))
        return 0;
    // The file FUSE keeps is the one this process runs: its pages are read,
    // not the disk, through FUSE, at each swap that replaces the updater.
    FileSum sum;
    if (const int error = SumOfThisProgram(sum))
        return error;
    if (const int error = m_operations.Write(m_notePath, ToText(sum) + "\n"))
        return error;
    return m_operations.FlushFolder(m_notePath.substr(0, m_notePath.rfind('/')));
}

void OldUpdaterFile::ClearLeft(const std::function<void(const std::string&)>& say)
{
    // Looked at first: a run that finds none changes nothing.
    if (m_operations.StandsAt(m_notePath).at != Stands::File)
        return;
    std::string text;
    const int unread = m_operations.Read(m_notePath, text);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    // A note a power cut emptied or cut short names no bytes: it goes.
    bool kept = false;
    if (const auto sum = unread ? std::nullopt : FileSumFrom(text))
    {
        int listed = 0;
        for (const auto& entry : m_operations.EntriesOf(m_installFolder, listed))
        {
            if (entry.stands != Stands::File || !IsFuseHiddenName(entry.name))
                continue;
            const std::string path = Join(m_installFolder, entry.name);
            std::uint64_t size = 0;
            FileSum held;
            if (m_operations.SizeOf(path, size) != 0 || size != sum->size || m_operations.SumOf(path, held) != 0 ||
                held != *sum)
                continue;
            if (const int error = m_operations.Delete(path); error && KindOf(error) != ErrorKind::Gone)
            {
                say("cannot remove " + path +
                    ", the updater's old file that the file system kept: " + std::strerror(error));
                kept = true;
            }
            else
                say("removed " + path + ": the updater's old file, which the file system kept while it ran");
        }
        // A top folder that could not be read whole is looked at again.
        kept = kept || listed != 0;
    }
    if (!kept)
        Forget();
}

void OldUpdaterFile::Forget()
{
    if (m_operations.StandsAt(m_notePath).at != Stands::Nothing)
        m_operations.Delete(m_notePath);
}
}
