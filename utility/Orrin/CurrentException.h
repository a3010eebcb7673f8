#pragma once

#include <exception>
#include <string>

namespace Orrin
{
// What the exception being handled says, for a report from a catch-all: the
// what() text of a std::exception (own exceptions included), otherwise
// "an exception of no known type". Call it only inside a catch block.
inline std::string CurrentExceptionText()
{
    try
    {
        throw;
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    catch (...) // the one catch-all that only names: the rest report through it
    {
        return "an exception of no known type";
    }
}
}
