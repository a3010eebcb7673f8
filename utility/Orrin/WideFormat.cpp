/*
 * Formats wide text by narrowing the format, formatting with FormatList and widening the result.
 */
#include "Orrin/WideFormat.h"

#include "Orrin/TextEncoding.h"

namespace Orrin
{
std::u16string FormatWideList(std::u16string_view format, std::span<const FormatArg> args)
{
    return AnsiToWide(FormatList(WideToAnsi(format), args));
}
}
