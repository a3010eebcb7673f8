#pragma once

#include "Patchwell/InstallName.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Patchwell
{
class FileOperations;

// A file list: each file of the installation -> its version value, one
// entry a file as the installation's file systems take names. Text form:
// one "./name,value" a line; the updater's records all use it.
using FileList = std::map<InstallName, std::string>;

// One "name,value" line of a list as it was written: the server's list is
// kept so until each of its names has passed the name rule.
struct ListLine
{
    std::string name;
    std::string value;
};
using ListLines = std::vector<ListLine>;

// Copies one line of `text` into `line` without its first "\n" and its first
// "\r", and returns how many bytes of `text` the line took; 0 at the end.
std::size_t ReadLine(std::string_view text, std::string& line);

// Calls `visit(name, value)` for each entry of a list text, in the order of
// its lines. The text ends at its first zero byte; lines without "," are
// ignored; the name loses every blank and double quote, the value is kept
// exactly.
void ForEachFileListEntry(std::string_view text, const std::function<void(std::string&& name, std::string&& value)>& visit);

// The entries of a list text as ForEachFileListEntry reads them, in the
// order of its lines.
ListLines ReadListLines(std::string_view text);

// True when `text` reads as a file list: no line begins with "<" (a web page's
// markup, such as an error or portal page served in place of the list) and
// none holds a zero byte; lines without "," are ignored by the reader. Otherwise
// false, with `problem` naming the first line that refuses it, e.g.
// `line 1 is markup, not a "name,value" entry: <html>`.
bool IsFileListText(std::string_view text, std::string& problem);

// The list in its text form, each name as it is spelt with "./" in front. A
// "\r" in a value (a server's line may end in "\r\r\n") is kept: the line
// that holds one gets another before its first, the form such a server line
// has, so that a reader reads the written list back as it was.
std::string FileListText(const FileList& list);

// Adds one entry in the text form to `text`.
void AppendFileListLine(std::string& text, const InstallName& name, const std::string& value);

// A record that grows a line at a time: each Append is one write at the end
// of the file (made when missing), so that a record kept line by line costs
// one small write a line. A reader of such a record takes only the lines that
// end in "\n": a write cut short leaves none of its line. It is reached
// through the installation's folders and never written through a link
// (ELOOP). The file is held open between appends; Close before it is
// replaced whole.
class AppendingFile
{
public:
    AppendingFile(FileOperations& operations, std::string path) : m_operations(operations), m_path(std::move(path)) {}
    AppendingFile(AppendingFile&& other) noexcept;
    AppendingFile& operator=(AppendingFile&&) = delete;
    ~AppendingFile() { Close(); }

    // 0, or the errno of the failure.
    int Append(std::string_view text);
    void Close();

private:
    FileOperations& m_operations;
    std::string m_path;
    int m_fd = -1;
};

// True for an entry unpacked into the installation rather than swapped into
// place: ".zip" in its name, in exactly that case, as the list spells it. An
// archive's entry names no file of its own.
bool IsArchive(const InstallName& entry);

// The path of an entry's file, relative to the installation: its name without
// a leading "./".
std::string FilePathOf(std::string_view listName);

std::string MakeLocalListName(std::string_view listName);

// The entries of `remote` whose file `local` does not name (in any spelling)
// or names at a value that differs byte for byte.
FileList SelectChangedEntries(const FileList& remote, const FileList& local);
}
