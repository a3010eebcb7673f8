/*
 * Fills a boost::format with the arguments in order. Wide texts are converted to narrow ones
 * before formatting starts, and any formatting error is rethrown with the format text appended.
 */
#include "Orrin/Format.h"

#include "Orrin/TextEncoding.h"

#include <boost/format.hpp>

#include <stdexcept>
#include <vector>

namespace Orrin
{
std::string FormatList(std::string_view format, std::span<const FormatArg> args)
{
    // converted before formatting, so that a conversion failure stays its own
    std::vector<std::string> narrowed;
    // This conversion runs outside the try, so its exception is not rewrapped. The narrowed vector
    // keeps the results in argument order.
    for (const FormatArg& arg : args)
        if (const auto* wide = std::get_if<std::u16string_view>(&arg.GetValue()))
            narrowed.push_back(WideToAnsi(*wide));

    try
    {
        boost::format formatter{std::string(format)};
        auto nextNarrowed = narrowed.begin();
        for (const FormatArg& arg : args)
            std::visit(
                [&](const auto& value) {
                    // Each wide argument takes the next narrowed text, matching the order of the
                    // first pass.
                    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::u16string_view>)
                        formatter % *nextNarrowed++;
                    else
                        formatter % value;
                },
                arg.GetValue());
        return formatter.str();
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(std::string(e.what()) + " format=" + std::string(format) + "\n");
    }
}
}
