#include "Orrin/Format.h"

#include <boost/format.hpp>

#include <stdexcept>

namespace Orrin
{
std::string FormatList(std::string_view format, std::span<const FormatArg> args)
{
    try
    {
        boost::format formatter{std::string(format)};
        for (const FormatArg& arg : args)
            std::visit([&](const auto& value) { formatter % value; }, arg.GetValue());
        return formatter.str();
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(std::string(e.what()) + " format=" + std::string(format) + "\n");
    }
}
}
