/*
 * Device services with no windows: UTF-8 to UTF-16 conversion, clipboard hand-off, a file dialog
 * that replays an answer set in advance, extension parsing, a per-process temporary folder and a
 * message box that records its texts. The dialog and message functions share one mutex-guarded
 * state, so they may run on any thread; setFileDialogAnswer must precede OpenFileDialog for that
 * call to return a path.
 */
#include "cocos2d/Device.h"

#include "os/Clipboard.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

namespace cocos2d
{
namespace
{
// The code point of the sequence at text[i], advancing i past it; U+FFFD for a
// malformed, overlong or surrogate sequence (one byte is consumed then).
char32_t decodeUtf8(const std::string& text, std::size_t& i)
{
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    // Length comes from the lead byte's high bits: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
    // gives 4; a stray continuation byte or 0xF8 and above gives 0.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 1)
    {
        ++i;
        return lead;
    }
    if (length == 0 || i + length > text.size())
    {
        ++i;
        return 0xFFFD;
    }
    // Keeps the lead's payload bits; for C3 A9 that is 0xC3 & 0x1F = 0x03, and the loop then makes
    // 0x03 << 6 | 0x29 = 0xE9.
    char32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
    {
        if ((byte(i + k) & 0xC0) != 0x80)
        {
            ++i;
            return 0xFFFD;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms fall below the smallest value their length may carry: C0 80 decodes to 0,
    // under 0x80, so it yields U+FFFD and consumes only C0.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return code;
}
}

std::u16string Device::StringToWString(const std::string& text)
{
    std::u16string wide;
    // UTF-16 never needs more units than UTF-8 has bytes, so this one reservation suffices.
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        char32_t code = decodeUtf8(text, i);
        // Above U+FFFF the code splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving D83D then DE00.
        if (code >= 0x10000)
        {
            code -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (code >> 10));
            wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        }
        else
            wide += static_cast<char16_t>(code);
    }
    return wide;
}

bool Device::CopyToClipboard(const std::u16string& text)
{
    // Returns true unconditionally once the text is handed over.
    os::SetClipboardText(text);
    return true;
}

namespace
{
// One mutex guards the pending answer, the last filter and index, and the recorded messages.
struct DialogState
{
    std::mutex lock;
    std::string answer;
    std::string lastFilter;
    int lastIndex = 0;
    std::vector<std::string> messages;
};

DialogState& Dialogs()
{
    static DialogState state;
    return state;
}

// The private temporary folder, removed at exit.
struct TempFolder
{
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the trailing XXXXXX in place,
    // and on failure path stays empty.
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-XXXXXX";
        // mkdtemp makes the folder with mode 0700.
        if (mkdtemp(pattern.data()))
            path = pattern + "/";
    }
    // Runs during static destruction, so only on normal exit; removal errors are ignored.
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};
}

std::string Device::OpenFileDialog(const std::string& filter, int filterIndex)
{
    auto& state = Dialogs();
    std::lock_guard lock(state.lock);
    state.lastFilter = filter;
    state.lastIndex = filterIndex;
    // exchange hands out the answer and clears it, so each answer set is returned by one call
    // only.
    return std::exchange(state.answer, std::string());
}

void Device::setFileDialogAnswer(const std::string& path)
{
    auto& state = Dialogs();
    std::lock_guard lock(state.lock);
    state.answer = path;
}

std::string Device::getLastFileDialogFilter()
{
    auto& state = Dialogs();
    std::lock_guard lock(state.lock);
    return state.lastFilter;
}

int Device::getLastFileDialogIndex()
{
    auto& state = Dialogs();
    std::lock_guard lock(state.lock);
    return state.lastIndex;
}

std::string Device::GetFileExtension(const std::string& path)
{
    // A dot before the last separator belongs to a folder: "dir.v2/readme" yields empty,
    // "Photo.PNG" yields "png", "a.tar.gz" yields "gz".
    std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string Device::GetWindowsTempFolderPath()
{
    // Created on the first call, with thread-safe static initialisation, and the same folder
    // afterwards.
    static TempFolder folder;
    return folder.path;
}

void MessageBox(const char* message, const char* title)
{
    auto& state = Dialogs();
    std::lock_guard lock(state.lock);
    // Null texts count as empty: title "Error" with message "Disk full" is kept as "Error|Disk
    // full".
    state.messages.push_back(std::string(title ? title : "") + "|" + (message ? message : ""));
}

std::vector<std::string> takeShownMessages()
{
    auto& state = Dialogs();
    std::lock_guard lock(state.lock);
    // Leaves the list empty, so each message is handed out once.
    return std::exchange(state.messages, {});
}
}
