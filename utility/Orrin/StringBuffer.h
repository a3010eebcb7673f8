#pragma once

#include <cstdint>
#include <string_view>

namespace Orrin
{
// A caller's fixed character array with room for maxLength characters and a
// terminating NUL. Longer texts are cut to fit, with a warning in the trace.
class StringBuffer
{
public:
    StringBuffer(char* buffer, std::uint32_t maxLength) : m_buffer(buffer), m_maxLength(maxLength) {}

    void Assign(std::string_view text);
    // For passwords and other secrets: an overrun traces only the lengths.
    void AssignSecret(std::string_view text);

    const char* GetBuffer() const { return m_buffer; }
    std::uint32_t GetLength() const { return m_length; }
    std::uint32_t GetMaxLength() const { return m_maxLength; }

private:
    void Copy(std::string_view text);

    char* m_buffer;
    std::uint32_t m_length = 0;
    std::uint32_t m_maxLength;
};
}
