/*
 * Keeps the login record as raw wire bytes and reads or writes each field in place: integers
 * through little-endian load and store at fixed offsets, texts through a reader bounded by the
 * field size and a bounded string writer. Construction and Clear both leave every byte 0 except
 * the marker in bytes 0 and 1, and the destructor clears, so each copy wipes its own password
 * bytes when it dies.
 */
#include "VlLegacy/LoginRecord.h"

#include "Orrin/Serialization.h"
#include "Orrin/StringBuffer.h"

#include <algorithm>
#include <cstring>

namespace VlLegacy
{
namespace
{
// Ends at the first 0 byte or after size bytes, whichever comes first; a user name field with no 0
// gives all 17 bytes.
std::string TextField(const unsigned char* field, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, std::find(text, text + size, '\0'));
}
}

LoginRecord::LoginRecord()
{
    SetMarker(Marker);
}

LoginRecord::~LoginRecord()
{
    Clear();
}

void LoginRecord::Clear()
{
    // volatile, so that the writes to a record about to die are not dropped
    volatile unsigned char* bytes = m_bytes.data();
    for (std::size_t i = 0; i < Size; ++i)
        bytes[i] = 0;
    SetMarker(Marker);
}

std::uint16_t LoginRecord::GetMarker() const
{
    return Orrin::Detail::LoadLittleEndian<std::uint16_t>(m_bytes.data());
}

void LoginRecord::SetMarker(std::uint16_t marker)
{
    Orrin::Detail::StoreLittleEndian(m_bytes.data(), marker);
}

std::string LoginRecord::GetUserName() const
{
    return TextField(m_bytes.data() + UserNameOffset, MaxUserName + 1);
}

std::string LoginRecord::GetPassword() const
{
    return TextField(m_bytes.data() + PasswordOffset, MaxPassword + 1);
}

void LoginRecord::SetUserName(std::string_view name)
{
    Orrin::StringBuffer(reinterpret_cast<char*>(m_bytes.data() + UserNameOffset), MaxUserName).Assign(name);
}

void LoginRecord::SetPassword(std::string_view password)
{
    Orrin::StringBuffer(reinterpret_cast<char*>(m_bytes.data() + PasswordOffset), MaxPassword).AssignSecret(password);
}

void LoginRecord::SetAccountSpan(std::string_view identifier)
{
    // All 33 bytes are zeroed before at most 32 are copied, so byte 34 stays 0; a 40-byte
    // identifier keeps only its first 32 bytes. The span covers both text fields, so any user name
    // or password set earlier is overwritten.
    constexpr std::size_t spanSize = 33; // bytes 2 to 34
    unsigned char* span = m_bytes.data() + UserNameOffset;
    std::fill(span, span + spanSize, 0);
    std::copy_n(identifier.begin(), std::min<std::size_t>(identifier.size(), spanSize - 1), span);
}

std::uint32_t LoginRecord::GetLoginValue() const
{
    return Orrin::Detail::LoadLittleEndian<std::uint32_t>(m_bytes.data() + LoginValueOffset);
}

void LoginRecord::SetLoginValue(std::uint32_t value)
{
    Orrin::Detail::StoreLittleEndian(m_bytes.data() + LoginValueOffset, value);
}

void LoginRecord::Assign(const unsigned char* bytes)
{
    std::memcpy(m_bytes.data(), bytes, Size);
}
}
