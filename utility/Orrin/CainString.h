#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace Orrin
{
// Character rules that ignore letter case: characters are equal when toupper
// maps them to the same value, and ordered by their toupper values.
struct CainTraits : std::char_traits<char>
{
    static char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

    static bool eq(char a, char b) { return Upper(a) == Upper(b); }
    static bool lt(char a, char b)
    {
        return static_cast<unsigned char>(Upper(a)) < static_cast<unsigned char>(Upper(b));
    }
    static int compare(const char* a, const char* b, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            if (lt(a[i], b[i]))
                return -1;
            if (lt(b[i], a[i]))
                return 1;
        }
        return 0;
    }
    static const char* find(const char* s, std::size_t n, char c)
    {
        for (std::size_t i = 0; i < n; ++i)
            if (eq(s[i], c))
                return s + i;
        return nullptr;
    }
};

// A text that compares without regard to letter case (the key of the SDK's
// configuration).
class CainString : public std::basic_string<char, CainTraits>
{
public:
    using std::basic_string<char, CainTraits>::basic_string;
    CainString(std::string_view text) : std::basic_string<char, CainTraits>(text.data(), text.size()) {}
    CainString(const std::string& text) : CainString(std::string_view(text)) {}

    std::string ToString() const { return std::string(data(), size()); }
};

// Against ordinary texts: equal lengths and every character equal ignoring case.
// One overload per text type, so that none is ambiguous with the base's.
inline bool operator==(const CainString& a, std::string_view b)
{
    return a.size() == b.size() && CainTraits::compare(a.data(), b.data(), a.size()) == 0;
}

inline bool operator==(const CainString& a, const std::string& b)
{
    return a == std::string_view(b);
}

inline bool operator==(const CainString& a, const char* b)
{
    return a == std::string_view(b);
}
}
