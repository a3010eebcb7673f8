#include "cocos2d/Log.h"

#include "os/DebugOutput.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace cocos2d
{
void log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    text += '\n';
    os::OutputDebugString(text);
}
}
