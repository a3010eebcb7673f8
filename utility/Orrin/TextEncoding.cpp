/*
 * Converts between UTF-16 in the host's byte order and code-page text through iconv. TextEncoder
 * and TextDecoder share immutable implementations. Each Convert cuts the input at its first NUL
 * and opens a fresh conversion. It then runs Conversion::Run, which puts a replacement in place of
 * each unconvertible unit. An open failure or any other iconv error is traced and thrown. The free
 * functions build a one-shot encoder or decoder for each call.
 */
#include "Orrin/TextEncoding.h"

#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "Orrin/Trace.h"
#include "Orrin/Windows.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace Orrin
{
namespace
{
// The u16string bytes are handed to iconv as they lie in memory, so the wide encoding name must
// match the host's byte order.
const char* const WideName = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Any other code page becomes "CP" plus its number: 1252 gives "CP1252".
std::string IconvName(std::uint32_t codePage)
{
    if (codePage == CodePageUtf8)
        return "UTF-8";
    return "CP" + std::to_string(codePage);
}

// An open conversion, closed on every way out.
class Conversion
{
public:
    // iconv_open signals failure with (iconv_t)-1, which IsOpen tests; errno then holds the reason
    // that Convert traces.
    Conversion(const std::string& to, const std::string& from) : m_handle(iconv_open(to.c_str(), from.c_str())) {}
    ~Conversion()
    {
        if (IsOpen())
            iconv_close(m_handle);
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    bool IsOpen() const { return m_handle != reinterpret_cast<iconv_t>(-1); }

    // Converts all of input, appending to output; on a unit that cannot be
    // converted appends replacement and skips skip(position) bytes. Answers
    // errno of a failure other than these, or 0.
    template <typename Output, typename Skip>
    int Run(std::string_view input, Output& output, std::string_view replacement, Skip skip)
    {
        // iconv takes a non-const input pointer, but it only reads through it.
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char buffer[1024];
        // E2BIG means the 1024-byte buffer filled. What was converted is appended, and the loop
        // runs again with an empty buffer.
        while (inLeft > 0)
        {
            char* out = buffer;
            std::size_t outLeft = sizeof(buffer);
            const std::size_t result = iconv(m_handle, &in, &inLeft, &out, &outLeft);
            // errno is captured before Append runs, since Append could change it.
            const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
            Append(output, buffer, static_cast<std::size_t>(out - buffer));
            if (error == 0 || error == E2BIG)
                continue;
            // EILSEQ (an invalid sequence) and EINVAL (a sequence cut off at the end) both become
            // a replacement; any other error stops the run.
            if (error != EILSEQ && error != EINVAL)
                return error;
            Append(output, replacement.data(), replacement.size());
            // The skip is clamped to what is left, so a skip function can never move past the end
            // of the input.
            const std::size_t skipped = std::min(inLeft, skip(std::string_view(in, inLeft)));
            in += skipped;
            inLeft -= skipped;
        }
        return 0;
    }

private:
    static void Append(std::string& output, const char* bytes, std::size_t size) { output.append(bytes, size); }
    // Bytes are appended as whole 16-bit units; an odd trailing byte would be dropped.
    static void Append(std::u16string& output, const char* bytes, std::size_t size)
    {
        const std::size_t start = output.size();
        output.resize(start + size / 2);
        std::memcpy(output.data() + start, bytes, size / 2 * 2);
    }

    iconv_t m_handle;
};

// Formats each unit as four hex digits separated by spaces for the trace: "Aé" gives "0041 00E9".
std::string Units(std::u16string_view text)
{
    std::string units;
    for (char16_t unit : text)
    {
        if (!units.empty())
            units += ' ';
        units += Format("%04X", static_cast<std::uint16_t>(unit));
    }
    return units;
}

// With no NUL, find returns npos and the whole text is kept.
std::string_view UpToZero(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

std::u16string_view UpToZero(std::u16string_view text)
{
    return text.substr(0, text.find(u'\0'));
}
}

class TextEncoderImpl
{
public:
    explicit TextEncoderImpl(std::uint32_t codePage) : m_codePage(codePage) { InitDefaultChar(); }

    std::string Convert(std::u16string_view text) const
    {
        text = UpToZero(text);
        if (text.empty())
            return {};
        Conversion conversion(IconvName(m_codePage), WideName);
        if (!conversion.IsOpen())
        {
            const int error = errno;
            std::lock_guard lock(Trace::GetMutex());
            Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "WideCharToMultiByte() failed (compute size)");
            Trace::WriteInfo("  type (code page): %u", m_codePage);
            Trace::WriteInfo("  winError: %s", Windows::GetErrorText(error));
            Trace::WriteInfo("  input: %s", Units(text));
            ORRIN_THROW("Function failed");
        }
        std::string result;
        // The units are viewed as raw bytes in host order, matching WideName.
        const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        // one character: a unit, or a surrogate pair
        auto skip = [](std::string_view rest) -> std::size_t {
            // A high surrogate followed by a low surrogate is skipped as one 4-byte character;
            // anything else is skipped one unit at a time.
            char16_t first = 0;
            std::memcpy(&first, rest.data(), 2);
            if (first >= 0xD800 && first < 0xDC00 && rest.size() >= 4)
            {
                char16_t second = 0;
                std::memcpy(&second, rest.data() + 2, 2);
                if (second >= 0xDC00 && second < 0xE000)
                    return 4;
            }
            return 2;
        };
        // UTF-8 has no default character: the system's replacement character stands in
        const std::string_view replacement =
            m_codePage == CodePageUtf8 ? std::string_view("\xEF\xBF\xBD") : std::string_view(m_defaultChar);
        // A nonzero result is an iconv error other than an invalid or incomplete sequence.
        if (const int error = conversion.Run(bytes, result, replacement, skip); error != 0)
        {
            std::lock_guard lock(Trace::GetMutex());
            Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "WideCharToMultiByte() failed (convert)");
            Trace::WriteInfo("  type (code page): %u", m_codePage);
            Trace::WriteInfo("  winError: %s", Windows::GetErrorText(error));
            Trace::WriteInfo("  requireSize: %u", result.size());
            Trace::WriteInfo("  input: %s", Units(text));
            ORRIN_THROW("Function failed");
        }
        return result;
    }

private:
    // Opens a trial conversion only to test the code page, so an unknown code page throws from the
    // constructor rather than on the first Encode.
    void InitDefaultChar()
    {
        if (m_codePage == CodePageUtf8)
            return;
        if (!Conversion(IconvName(m_codePage), WideName).IsOpen())
        {
            {
                std::lock_guard lock(Trace::GetMutex());
                Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "GetCPInfo() failed");
                Trace::WriteInfo("  type (code page): %u", m_codePage);
            }
            ORRIN_THROW("Function failed");
        }
        m_defaultChar.assign(1, '?'); // not = "?": g++ 12 gives a false -Wrestrict there
    }

    std::uint32_t m_codePage;
    std::string m_defaultChar;
};

class TextDecoderImpl
{
public:
    explicit TextDecoderImpl(std::uint32_t codePage) : m_codePage(codePage) {}

    std::u16string Convert(std::string_view text) const
    {
        text = UpToZero(text);
        if (text.empty())
            return {};
        Conversion conversion(WideName, IconvName(m_codePage));
        if (!conversion.IsOpen())
            Fail("MultiByteToWideChar() failed (compute size)", errno);
        std::u16string result;
        // The replacement is stored in host order, like the rest of the output, so Append copies
        // it in as one unit.
        const char16_t replacement = m_codePage == CodePageUtf8 ? u'\uFFFD' : u'?';
        const std::string_view replacementBytes(reinterpret_cast<const char*>(&replacement), 2);
        // Each invalid input byte is replaced and skipped on its own.
        if (const int error =
                conversion.Run(text, result, replacementBytes, [](std::string_view) -> std::size_t { return 1; });
            error != 0)
            Fail("MultiByteToWideChar() failed (convert)", error);
        return result;
    }

private:
    // Traces the code page and the iconv error text under the trace lock, then throws.
    [[noreturn]] void Fail(std::string_view reason, int error) const
    {
        {
            std::lock_guard lock(Trace::GetMutex());
            Trace::WriteWarning("FAIL: %s - %s", "Orrin::TextDecoderImpl::Convert", reason);
            Trace::WriteInfo("  type (code page): %u", m_codePage);
            Trace::WriteInfo("  winError: %s", Windows::GetErrorText(error));
        }
        throw Exception(__LINE__, __FILE__, "Orrin::TextDecoderImpl::Convert", "Function failed");
    }

    std::uint32_t m_codePage;
};

TextEncoder::TextEncoder() : TextEncoder(CodePageSystem)
{}

// The implementation is const and shared, so copies of an encoder share one instance and never
// change it.
TextEncoder::TextEncoder(std::uint32_t codePage) : m_impl(std::make_shared<const TextEncoderImpl>(codePage))
{}

TextEncoder::~TextEncoder() = default;

std::string TextEncoder::Encode(std::u16string_view text) const
{
    return m_impl->Convert(text);
}

TextDecoder::TextDecoder() : TextDecoder(CodePageSystem)
{}

TextDecoder::TextDecoder(std::uint32_t codePage) : m_impl(std::make_shared<const TextDecoderImpl>(codePage))
{}

std::u16string TextDecoder::Decode(std::string_view text) const
{
    return m_impl->Convert(text);
}

std::u16string AnsiToWide(std::string_view text)
{
    return TextDecoder().Decode(text);
}

std::u16string Utf8ToWide(std::string_view text)
{
    return TextDecoder(CodePageUtf8).Decode(text);
}

std::string WideToAnsi(std::u16string_view text)
{
    return TextEncoder().Encode(text);
}

std::string WideToUtf8(std::u16string_view text)
{
    return TextEncoder(CodePageUtf8).Encode(text);
}

std::string Utf8ToBig5(std::string_view text)
{
    // UTF-8 is decoded to UTF-16 first, then encoded to Big5.
    return TextEncoder(CodePageBig5).Encode(Utf8ToWide(text));
}

std::string Big5ToUtf8(std::string_view text)
{
    return WideToUtf8(TextDecoder(CodePageBig5).Decode(text));
}

// The returned pointer belongs to target and stays valid only until target changes or is
// destroyed.
const char* ConvertToNarrow(std::u16string_view text, std::string& target)
{
    target = WideToAnsi(text);
    return target.c_str();
}
}
