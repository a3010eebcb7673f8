/*
 * Builds theme chat messages for the session and moves them to and from the wire.
 * MakeSystemMessage fills MakeThemeChat's arguments with fixed values, and the two wire functions
 * write and read the fields in declaration order, each narrowed to its wire width.
 */
#include "Vl2/ThemeChat.h"

#include "Orrin/Exception.h"

namespace Vl2
{
ThemeChat MakeThemeChat(std::u16string name, std::uint32_t colour, std::uint32_t style, std::uint32_t kind,
    std::u16string text, std::uint32_t themeId)
{
    // Aggregate order puts colour into senderId and style into byteValue, with messageId 0 and
    // display 2.
    return ThemeChat{0, std::move(name), colour, style, kind, std::move(text), themeId, 2};
}

ThemeChat MakeSystemMessage(std::u16string text)
{
    return MakeThemeChat(u"系統訊息", 0xFF00FFFF, 0, ThemeChat::KIND_SYSTEM, std::move(text), ThemeChat::NO_THEME);
}

void Serialize(Orrin::MemoryWriter& writer, const ThemeChat& chat)
{
    // The kind and the display value are enumerations of the wire's width.
    ORRIN_ASSERT(chat.kind <= 0xFFFF);
    ORRIN_ASSERT(chat.display <= 0xFF);
    writer.WriteUint32(chat.messageId);
    Orrin::Serialize(writer, chat.senderName);
    writer.WriteUint32(chat.senderId);
    writer.WriteUint8(static_cast<std::uint8_t>(chat.byteValue));
    writer.WriteUint16(static_cast<std::uint16_t>(chat.kind));
    Orrin::Serialize(writer, chat.text);
    writer.WriteUint32(chat.themeId);
    writer.WriteUint8(static_cast<std::uint8_t>(chat.display));
}

void Deserialize(Orrin::MemoryReader& reader, ThemeChat& chat)
{
    // Fields go into a temporary that is moved into chat only after every read succeeded.
    ThemeChat read;
    read.messageId = reader.ReadUint32();
    Orrin::Deserialize(reader, read.senderName);
    read.senderId = reader.ReadUint32();
    read.byteValue = reader.ReadUint8();
    read.kind = reader.ReadUint16();
    Orrin::Deserialize(reader, read.text);
    read.themeId = reader.ReadUint32();
    read.display = reader.ReadUint8();
    chat = std::move(read);
}
}
