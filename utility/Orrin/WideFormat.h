#pragma once

#include "Orrin/Format.h"

#include <string>
#include <string_view>

namespace Orrin
{
std::u16string FormatWideList(std::u16string_view format, std::span<const FormatArg> args);

// Format for wide texts: the format and the wide arguments go through the
// system code page, are formatted as Format does and come back as wide text.
// A failure throws std::runtime_error with the cause, " format=", the format in
// the system code page and a line feed.
template <typename... Args>
requires(std::constructible_from<FormatArg, const Args&>&&...) std::u16string
    FormatWide(std::u16string_view format, const Args&... args)
{
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatWideList(format, list);
}

namespace Windows
{
// The chat client's name for FormatWide.
template <typename... Args>
requires(std::constructible_from<FormatArg, const Args&>&&...) std::u16string
    FormatW(std::u16string_view format, const Args&... args)
{
    return FormatWide(format, args...);
}
}
}
