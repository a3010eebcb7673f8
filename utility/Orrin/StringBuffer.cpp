/*
 * Stores a text into the caller's fixed array. Both assign methods trace an overrun and then share
 * Copy. AssignSecret leaves the text itself out of the trace.
 */
#include "Orrin/StringBuffer.h"

#include "Orrin/Trace.h"

#include <algorithm>
#include <cstring>

namespace Orrin
{
void StringBuffer::Assign(std::string_view text)
{
    if (text.size() > m_maxLength)
    {
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "String length overrun the buffer size");
        Trace::WriteInfo("  inputString: %s", text);
        Trace::WriteInfo("  length: %u, maxLength: %u", text.size(), m_maxLength);
    }
    Copy(text);
}

void StringBuffer::AssignSecret(std::string_view text)
{
    if (text.size() > m_maxLength)
    {
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "String length overrun the buffer size");
        Trace::WriteInfo("  length: %u, maxLength: %u", text.size(), m_maxLength);
    }
    Copy(text);
}

void StringBuffer::Copy(std::string_view text)
{
    // The buffer must have room for m_maxLength + 1 bytes. With maxLength 4, "hello" is stored as
    // "hell" with length 4 and the NUL at index 4.
    m_length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), m_maxLength));
    std::memcpy(m_buffer, text.data(), m_length);
    m_buffer[m_length] = '\0';
}
}
