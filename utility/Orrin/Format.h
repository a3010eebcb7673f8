#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace Orrin
{
// One argument of Format. Texts are referred to, not copied, so a FormatArg
// lives only as long as the call it is made for. 8- and 16-bit integers are
// numbers, never characters; a char is a character. Wide texts are converted
// to the system code page first.
class FormatArg
{
public:
    FormatArg(const char* text) : m_value(text != nullptr ? std::string_view(text) : std::string_view("(null)")) {}
    FormatArg(std::string_view text) : m_value(text) {}
    FormatArg(const std::string& text) : m_value(std::string_view(text)) {}
    FormatArg(const char16_t* text) : m_value(std::u16string_view(text != nullptr ? text : u"(null)")) {}
    FormatArg(std::u16string_view text) : m_value(text) {}
    FormatArg(const std::u16string& text) : m_value(std::u16string_view(text)) {}
    FormatArg(char character) : m_value(character) {}
    FormatArg(bool value) : m_value(std::int32_t{value}) {}
    FormatArg(double value) : m_value(value) {}

    template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>) FormatArg(T value)
    {
        if constexpr (std::is_signed_v<T>)
        {
            if constexpr (sizeof(T) <= 4)
                m_value = static_cast<std::int32_t>(value);
            else
                m_value = static_cast<std::int64_t>(value);
        }
        else
        {
            if constexpr (sizeof(T) <= 4)
                m_value = static_cast<std::uint32_t>(value);
            else
                m_value = static_cast<std::uint64_t>(value);
        }
    }

    using Value = std::variant<std::string_view, std::u16string_view, char, std::int32_t, std::uint32_t, std::int64_t,
        std::uint64_t, double>;
    const Value& GetValue() const { return m_value; }

private:
    Value m_value;
};

// printf-like formatting: placeholders ("%s", "%u", "%d", "%02X", "%08X" ...)
// filled in order. A format that does not take exactly the arguments given, or
// a bad placeholder, throws std::runtime_error with the cause, " format=", the
// format and a line feed. A wide argument that fails to convert throws the
// conversion's Orrin::Exception.
std::string FormatList(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
requires(std::constructible_from<FormatArg, const Args&>&&...) std::string
    Format(std::string_view format, const Args&... args)
{
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatList(format, list);
}
}
