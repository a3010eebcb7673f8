#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Orrin
{
inline constexpr std::uint32_t CodePageUtf8 = 65001;
inline constexpr std::uint32_t CodePageBig5 = 950;
// The system code page of this platform.
inline constexpr std::uint32_t CodePageSystem = CodePageUtf8;

class TextEncoderImpl;
class TextDecoderImpl;

// Wide (UTF-16) text to one code page. Characters the code page lacks become
// its default character ("?"; U+FFFD for UTF-8). Text ends at the first zero.
// Copies share one converter, which may be used from several threads.
class TextEncoder
{
public:
    // Throws "Function failed" after two trace lines for an unknown code page.
    TextEncoder();
    explicit TextEncoder(std::uint32_t codePage);
    virtual ~TextEncoder();

    std::string Encode(std::u16string_view text) const;

private:
    std::shared_ptr<const TextEncoderImpl> m_impl;
};

// One code page to wide text. Bytes that are no character of the code page
// become U+FFFD (UTF-8) or "?". Text ends at the first zero byte.
class TextDecoder
{
public:
    TextDecoder();
    explicit TextDecoder(std::uint32_t codePage);

    // An unknown code page fails here, with "Function failed".
    std::u16string Decode(std::string_view text) const;

private:
    std::shared_ptr<const TextDecoderImpl> m_impl;
};

std::u16string AnsiToWide(std::string_view text);
std::u16string Utf8ToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
std::string WideToUtf8(std::u16string_view text);
std::string Utf8ToBig5(std::string_view text);
std::string Big5ToUtf8(std::string_view text);

// WideToAnsi into target; answers target's characters.
const char* ConvertToNarrow(std::u16string_view text, std::string& target);
}
