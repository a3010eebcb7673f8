#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace VlLegacy
{
// The 56-byte record of the login exchange, kept in its wire form: the payload
// of the hello (client frame 1), the server's answer (frame 1), the confirm
// (client frame 4) and the server's LOGOUT (frame 4). Fields at fixed offsets,
// little-endian. It carries the password: never trace it.
class LoginRecord
{
public:
    static constexpr std::uint32_t Size = 56;
    static constexpr std::uint16_t Marker = 16;
    static constexpr std::uint32_t UserNameOffset = 2;
    static constexpr std::uint32_t MaxUserName = 16; // and a 0 byte
    static constexpr std::uint32_t PasswordOffset = 19;
    static constexpr std::uint32_t MaxPassword = 14; // and a 0 byte
    static constexpr std::uint32_t LoginValueOffset = 40;
    static constexpr std::uint32_t LoginByteAOffset = 44;
    static constexpr std::uint32_t ResultOffset = 45;
    static constexpr std::uint32_t LoginByteBOffset = 52;

    // All zero but the marker.
    LoginRecord();
    ~LoginRecord();
    LoginRecord(const LoginRecord&) = default;
    LoginRecord& operator=(const LoginRecord&) = default;

    // Overwrites every byte, so that no password stays behind.
    void Clear();

    std::uint16_t GetMarker() const;
    void SetMarker(std::uint16_t marker);
    // The texts end at their first 0 byte or at the end of their field.
    std::string GetUserName() const;
    std::string GetPassword() const;
    // Longer texts are cut to the field with a warning; the password's warning
    // shows lengths only.
    void SetUserName(std::string_view name);
    void SetPassword(std::string_view password);
    // Bytes 2 to 34, across the user name and password fields: an external
    // account identifier of at most 32 bytes, then 0 bytes.
    void SetAccountSpan(std::string_view identifier);
    std::uint32_t GetLoginValue() const;
    void SetLoginValue(std::uint32_t value);
    std::uint8_t GetLoginByteA() const { return m_bytes[LoginByteAOffset]; }
    void SetLoginByteA(std::uint8_t value) { m_bytes[LoginByteAOffset] = value; }
    std::uint8_t GetResult() const { return m_bytes[ResultOffset]; }
    void SetResult(std::uint8_t value) { m_bytes[ResultOffset] = value; }
    std::uint8_t GetLoginByteB() const { return m_bytes[LoginByteBOffset]; }
    void SetLoginByteB(std::uint8_t value) { m_bytes[LoginByteBOffset] = value; }

    const unsigned char* GetBytes() const { return m_bytes.data(); }
    // Takes the first 56 bytes of a payload that holds at least that many.
    void Assign(const unsigned char* bytes);

private:
    std::array<unsigned char, Size> m_bytes{};
};
}
