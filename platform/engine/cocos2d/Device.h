#pragma once

#include <string>

namespace cocos2d
{
class Device
{
public:
    // UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
    static std::u16string StringToWString(const std::string& text);
    // Puts the text on the clipboard; true when it is there.
    static bool CopyToClipboard(const std::u16string& text);
};
}
