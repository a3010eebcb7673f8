#pragma once

#include "Orrin/Serialization.h"
#include "Orrin/SharedBuffer.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vl2
{
// One protocol command: a type byte and a content of encoded fields in a
// pooled buffer. On the wire it is one frame (type, content) or, nested in
// another command, its serialized form: type, 16-bit length, content.
//
// Copies are deep: each copy takes its own chunk, so a copy handed to another
// thread never shares bytes with the original. A move hands the chunk over.
class Command
{
public:
    // A command the client builds holds at most this many content bytes, so
    // that an envelope around it stays well inside one frame.
    static constexpr std::uint32_t ContentCapacity = 2056;

    // Type 0 with an empty content and no room.
    Command();
    // An empty content with room for ContentCapacity bytes.
    explicit Command(std::uint8_t type);
    Command(std::uint8_t type, const Command& inner);
    Command(std::uint8_t type, const std::string& text);

    Command(const Command& other);
    Command& operator=(const Command& other);
    // The source keeps an empty view: reads find nothing, writes have no room.
    Command(Command&& other) noexcept;
    Command& operator=(Command&& other) noexcept;
    ~Command() = default;

    // The same type and read position over a copy of just the content.
    Command Clone() const;
    // A copy of just the content.
    Orrin::SharedBuffer CloneContent() const;

    // Appends a record's encoded form (an unsigned integer: its little-endian
    // bytes). A record that does not fit throws the
    // writer's check; the bytes of the fields before it stay, the length does
    // not grow.
    template <typename Record>
    void Write(const Record& record)
    {
        using Orrin::Serialize;
        Orrin::MemoryWriter writer(m_content.GetPointer(ContentEnd()), m_content.GetLength() - ContentEnd());
        if constexpr (std::same_as<Record, std::uint8_t>)
            writer.WriteUint8(record);
        else if constexpr (std::same_as<Record, std::uint16_t>)
            writer.WriteUint16(record);
        else if constexpr (std::same_as<Record, std::uint32_t>)
            writer.WriteUint32(record);
        else
            Serialize(writer, record);
        m_contentLength += static_cast<std::uint32_t>(writer.GetBytesWritten());
    }
    void WriteCommand(const Command& inner);
    void WriteString(const std::string& text);

    // Reads a record at the read position and moves past it. Reads never go
    // beyond the content; a failed read throws and moves nothing.
    template <typename Record>
    void Read(Record& record)
    {
        using Orrin::Deserialize;
        Orrin::MemoryReader reader = ReaderFromReadPosition();
        Record read{};
        if constexpr (std::same_as<Record, std::uint8_t>)
            read = reader.ReadUint8();
        else if constexpr (std::same_as<Record, std::uint16_t>)
            read = reader.ReadUint16();
        else if constexpr (std::same_as<Record, std::uint32_t>)
            read = reader.ReadUint32();
        else
            Deserialize(reader, read);
        record = std::move(read);
        m_readPosition += static_cast<std::uint32_t>(reader.GetBytesRead());
    }
    std::string ReadString();
    // One serialized inner command at the read position.
    Command ReadCommand();

    void Serialize(Orrin::MemoryWriter& writer) const;
    // Replaces this command with the one read; on failure nothing changes.
    void Deserialize(Orrin::MemoryReader& reader);

    // "{type=%u,contentLength=%u}"
    std::string ToString() const;

    std::uint8_t GetType() const { return m_type; }
    void SetType(std::uint8_t type) { m_type = type; }
    const unsigned char* GetContent() const { return m_content.GetPointer(m_contentOffset); }
    std::uint32_t GetContentLength() const { return m_contentLength; }
    std::uint32_t GetReadPosition() const { return m_readPosition; }
    // Bytes the content can still grow by.
    std::uint32_t GetRemainingCapacity() const { return m_content.GetLength() - ContentEnd(); }
    const Orrin::SharedBuffer& GetBuffer() const { return m_content; }
    // A reader over the whole content, for the handlers that parse it.
    Orrin::MemoryReader GetContentReader() const { return Orrin::MemoryReader(GetContent(), m_contentLength); }

private:
    friend class HeldCommand;

    std::uint32_t ContentEnd() const { return m_contentOffset + m_contentLength; }
    Orrin::MemoryReader ReaderFromReadPosition() const;

    std::uint8_t m_type;
    Orrin::SharedBuffer m_content;
    std::uint32_t m_contentOffset = 0;
    std::uint32_t m_contentLength = 0;
    std::uint32_t m_readPosition = 0;
};

// A command kept while it waits for its reader: the type, the read position
// and just the content's bytes on the heap, not a pooled chunk, so that a
// queue of small commands costs their size. Restore gives the command back in
// a chunk of its own.
class HeldCommand
{
public:
    explicit HeldCommand(const Command& command);

    Command Restore() const;
    std::uint8_t GetType() const { return m_type; }
    // The content bytes held.
    std::size_t GetSize() const { return m_content.size(); }

private:
    std::uint8_t m_type;
    std::uint32_t m_readPosition;
    std::vector<unsigned char> m_content;
};

// A command as a record of another command: its serialized form.
inline void Serialize(Orrin::MemoryWriter& writer, const Command& command)
{
    command.Serialize(writer);
}
inline void Deserialize(Orrin::MemoryReader& reader, Command& command)
{
    command.Deserialize(reader);
}
}
