/*
 * Keeps the clipboard as UTF-16 text in the process, with a mutex guarding both replacing it and
 * reading it back. Reading cuts the text at its first zero character and converts the rest to
 * UTF-8 while the lock is still held.
 */
#include "os/Clipboard.h"

#include <mutex>

namespace os
{
namespace
{
std::mutex clipboardMutex;
std::u16string clipboardText;

void AppendUtf8(std::string& out, char32_t code)
{
    // Picks the UTF-8 length by range. For example, U+00E9 becomes 0xC3 0xA9: 0xC0|(0xE9>>6) and
    // 0x80|(0xE9&0x3F).
    if (code < 0x80)
        out += static_cast<char>(code);
    else if (code < 0x800)
    {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Unpaired surrogates become U+FFFD, as the system's own conversion does.
std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char32_t unit = text[i];
        // A high surrogate followed by a low one forms one code point. For example, D83D DE00
        // gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600, which is written as four bytes.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        }
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            AppendUtf8(out, 0xFFFD);
        else
            AppendUtf8(out, unit);
    }
    return out;
}
}

void SetClipboardText(std::u16string_view text)
{
    std::lock_guard lock(clipboardMutex);
    clipboardText = text;
}

std::string GetClipboardText()
{
    std::lock_guard lock(clipboardMutex);
    // Like the desktop's text format, the text ends at its first zero character.
    return ToUtf8(std::u16string_view(clipboardText).substr(0, clipboardText.find(u'\0')));
}
}
