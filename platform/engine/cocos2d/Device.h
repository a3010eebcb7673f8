#pragma once

#include <string>
#include <vector>

namespace cocos2d
{
class Device
{
public:
    // UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
    static std::u16string StringToWString(const std::string& text);
    // Puts the text on the clipboard; true when it is there.
    static bool CopyToClipboard(const std::u16string& text);

    // The open-file dialog: filter holds display name and pattern pairs, each
    // text ended by a zero, the list by an empty text; index picks the filter
    // shown first (from 1). The chosen path, or empty when cancelled. There is
    // no window here: the dialog answers with the path set by
    // setFileDialogAnswer (once; empty, as cancelled, when none is set) and
    // keeps what it was shown.
    static std::string OpenFileDialog(const std::string& filter, int filterIndex);
    static void setFileDialogAnswer(const std::string& path);
    static std::string getLastFileDialogFilter();
    static int getLastFileDialogIndex();

    // The extension after the last "." of the file name, in lower case; empty without one.
    static std::string GetFileExtension(const std::string& path);

    // The process's own temporary folder, followed by "/": made on first use,
    // readable by the user only (mode 0700) and removed with its files when
    // the process ends. Empty when it cannot be made.
    static std::string GetWindowsTempFolderPath();
};

// A message box; nothing is shown here. The texts are kept, and handed out
// (and forgotten) by takeShownMessages, one "title|message" each.
void MessageBox(const char* message, const char* title);
std::vector<std::string> takeShownMessages();
}
