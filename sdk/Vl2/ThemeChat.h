#pragma once

#include "Orrin/Serialization.h"

#include <cstdint>
#include <string>

namespace Vl2
{
// One chat message of a theme; the session builds them for system
// announcements.
struct ThemeChat
{
    static constexpr std::uint32_t KIND_SYSTEM = 2;
    static constexpr std::uint32_t KIND_ADMIN = 3;
    static constexpr std::uint32_t NO_THEME = 0xFFFFFFFF;

    std::uint32_t messageId = 0;
    std::u16string senderName;
    std::uint32_t senderId = 0;
    std::uint32_t byteValue = 0; // one byte on the wire
    std::uint32_t kind = 0;      // two bytes on the wire
    std::u16string text;
    std::uint32_t themeId = NO_THEME;
    std::uint32_t display = 2; // one byte on the wire

    bool operator==(const ThemeChat&) const = default;
};

// A message this client builds: every field set, the leading value 0 and
// the display value 2.
ThemeChat MakeThemeChat(std::u16string name, std::uint32_t colour, std::uint32_t style, std::uint32_t kind,
    std::u16string text, std::uint32_t themeId);
// A system message with that text: from "系統訊息", colour 0xFF00FFFF, style
// 0, kind 2, for no particular theme.
ThemeChat MakeSystemMessage(std::u16string text);

// The wire form, fields in order. On failure the message is left as it was.
void Serialize(Orrin::MemoryWriter& writer, const ThemeChat& chat);
void Deserialize(Orrin::MemoryReader& reader, ThemeChat& chat);

// What takes a game's system messages: its chat client and its chat-room
// model, which attach themselves to their game client.
class ISystemMessageReceiver
{
public:
    virtual ~ISystemMessageReceiver() = default;
    virtual void OnSystemMessage(const ThemeChat& chat) = 0;
};
}
