#pragma once

#include <string>
#include <string_view>

// The clipboard. The desktop's clipboard is not reachable from a headless
// process, so this one lives in the process: what is put on it is read back
// until it is replaced.
namespace os
{
// Replaces the clipboard's text with Unicode text.
void SetClipboardText(std::u16string_view text);

// The clipboard's text in the system code page (UTF-8); empty when it holds none.
std::string GetClipboardText();
}
