/*
 * Turns a description into a test name: ASCII letters and digits are kept, other runs become one
 * underscore, with none at the start or end.
 */
#include "TestSupport/CaseName.h"

namespace TestSupport
{
std::string CaseName(const std::string& description)
{
    std::string name;
    for (const char c : description)
    {
        const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ascii)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}
}
