#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Patchwell
{
class FileOperations;

// A file list: name -> version value, unique names in ascending byte order.
// Text form: one "name,value" a line; the server's list, its saved copy and the
// list of installed files all use it.
using FileList = std::map<std::string, std::string>;

// Copies one line of `text` into `line` without its first "\n" and its first
// "\r", and returns how many bytes of `text` the line took; 0 at the end.
std::size_t ReadLine(std::string_view text, std::string& line);

// Calls `visit(name, value)` for each entry of a list text, in the order of
// its lines. The text ends at its first zero byte; lines without "," are
// ignored; the name loses every blank and double quote, the value is kept
// exactly.
void ForEachFileListEntry(std::string_view text, const std::function<void(std::string&& name, std::string&& value)>& visit);

// Adds the entries of a list text to `list`, as ForEachFileListEntry reads
// them; the first entry of a name wins.
void ParseFileList(FileList& list, std::string_view text);

// True when `text` reads as a file list: no line begins with "<" (a web page's
// markup, such as an error or portal page served in place of the list) and
// none holds a zero byte; lines without "," are ignored by the reader. Otherwise
// false, with `problem` naming the first line that refuses it, e.g.
// `line 1 is markup, not a "name,value" entry: <html>`.
bool IsFileListText(std::string_view text, std::string& problem);

// The list in its text form. A "\r" in an entry (a server's line may end in
// "\r\r\n") is kept: the line that holds one gets another before its first,
// the form such a server line has, so that ParseFileList reads the written
// list back as it was.
std::string FileListText(const FileList& list);

// Adds one entry in the text form to `text`.
void AppendFileListLine(std::string& text, const std::string& name, const std::string& value);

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

// The path of an entry's file, relative to the installation: its name without
// a leading "./".
std::string FilePathOf(std::string_view listName);

std::string MakeLocalListName(std::string_view listName);

// The entries of `remote` whose file `local` does not name (in any spelling
// the installation's file systems take for it: os::FoldName) or names at a
// value that differs byte for byte.
FileList SelectChangedEntries(const FileList& remote, const FileList& local);
}
