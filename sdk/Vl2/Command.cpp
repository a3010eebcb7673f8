/*
 * Builds, copies, moves and (de)serializes commands, and packs them into HeldCommand. Copies clone
 * the buffer, while a move takes it and leaves the source's buffer with no length and every offset
 * zeroed. Serialize writes the type, a 16-bit length and the content. Deserialize reads the same
 * layout and assigns the fields only after every read has succeeded. HeldCommand copies the
 * content into a vector, and Restore rebuilds a command at offset 0.
 */
#include "Vl2/Command.h"

#include "Orrin/Exception.h"
#include "Orrin/Format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vl2
{
Command::Command() : m_type(0), m_content()
{}

// Length 0 over ContentCapacity bytes of room; each Write appends at ContentEnd.
Command::Command(std::uint8_t type) : m_type(type), m_content(ContentCapacity)
{}

// The inner command goes in as its serialized form (type, 16-bit length, content), which
// ReadCommand reads back.
Command::Command(std::uint8_t type, const Command& inner) : Command(type)
{
    WriteCommand(inner);
}

Command::Command(std::uint8_t type, const std::string& text) : Command(type)
{
    WriteString(text);
}

Command::Command(const Command& other)
    : m_type(other.m_type), m_content(other.m_content.Clone()), m_contentOffset(other.m_contentOffset),
      m_contentLength(other.m_contentLength), m_readPosition(other.m_readPosition)
{}

Command& Command::operator=(const Command& other)
{
    if (this != &other)
    {
        m_content = other.m_content.Clone();
        m_type = other.m_type;
        m_contentOffset = other.m_contentOffset;
        m_contentLength = other.m_contentLength;
        m_readPosition = other.m_readPosition;
    }
    return *this;
}

Command::Command(Command&& other) noexcept
    : m_type(other.m_type), m_content(other.m_content), m_contentOffset(other.m_contentOffset),
      m_contentLength(other.m_contentLength), m_readPosition(other.m_readPosition)
{
    // With the end set to the beginning, the source has no room: GetRemainingCapacity is 0 minus
    // ContentEnd 0, so it is 0.
    other.m_content.SetEnd(other.m_content.GetBegin());
    other.m_contentOffset = other.m_contentLength = other.m_readPosition = 0;
}

Command& Command::operator=(Command&& other) noexcept
{
    if (this != &other)
    {
        m_content = other.m_content;
        m_type = other.m_type;
        m_contentOffset = other.m_contentOffset;
        m_contentLength = other.m_contentLength;
        m_readPosition = other.m_readPosition;
        other.m_content.SetEnd(other.m_content.GetBegin());
        other.m_contentOffset = other.m_contentLength = other.m_readPosition = 0;
    }
    return *this;
}

Command Command::Clone() const
{
    Command clone;
    clone.m_type = m_type;
    // The new buffer starts at the content's first byte, so the clone's offset stays 0.
    clone.m_content = CloneContent();
    clone.m_contentLength = m_contentLength;
    // Clamped so the clone never reads past its content: a read position of 12 over 10 bytes
    // becomes 10.
    clone.m_readPosition = std::min(m_readPosition, m_contentLength);
    return clone;
}

Orrin::SharedBuffer Command::CloneContent() const
{
    return Orrin::SharedBuffer(GetContent(), m_contentLength);
}

void Command::WriteCommand(const Command& inner)
{
    Write(inner);
}

void Command::WriteString(const std::string& text)
{
    Write(text);
}

std::string Command::ReadString()
{
    std::string text;
    Read(text);
    return text;
}

Command Command::ReadCommand()
{
    Command inner;
    Read(inner);
    return inner;
}

Orrin::MemoryReader Command::ReaderFromReadPosition() const
{
    // The clamp keeps the reader's length, ContentEnd minus the position, from wrapping below
    // zero.
    const std::uint32_t position = std::min(m_readPosition, ContentEnd());
    return Orrin::MemoryReader(m_content.GetPointer(position), ContentEnd() - position);
}

void Command::Serialize(Orrin::MemoryWriter& writer) const
{
    writer.WriteUint8(m_type);
    // The content length is sent in 16 bits, matching the ReadUint16 in Deserialize; an empty
    // content writes no bytes after it.
    writer.WriteUint16(static_cast<std::uint16_t>(m_contentLength));
    if (m_contentLength != 0)
        writer.Write(GetContent(), m_contentLength);
}

void Command::Deserialize(Orrin::MemoryReader& reader)
{
    const std::uint8_t type = reader.ReadUint8();
    const std::uint16_t length = reader.ReadUint16();
    // Checked before allocating: a frame that claims 300 bytes with 200 left throws, and this
    // command is unchanged.
    if (length > reader.GetRemaining())
        ORRIN_THROW("Read out of range");
    Orrin::SharedBuffer content(length);
    if (length != 0)
        reader.Read(content.GetPointer(0), length);

    // Assigned only here, after all reads, so a throw above leaves the old command whole.
    m_type = type;
    m_content = content;
    m_contentOffset = 0;
    m_contentLength = length;
    m_readPosition = 0;
}

// The read position is clamped as in Clone, and only the content's bytes are copied, not the rest
// of the buffer.
HeldCommand::HeldCommand(const Command& command)
    : m_type(command.GetType()), m_readPosition(std::min(command.GetReadPosition(), command.GetContentLength())),
      m_content(command.GetContent(), command.GetContent() + command.GetContentLength())
{}

Command HeldCommand::Restore() const
{
    Command command;
    command.m_type = m_type;
    // The new buffer's size equals the content held, so the restored command has offset 0 and a
    // length equal to that size.
    command.m_content = Orrin::SharedBuffer(m_content.data(), static_cast<std::uint32_t>(m_content.size()));
    command.m_contentLength = static_cast<std::uint32_t>(m_content.size());
    command.m_readPosition = m_readPosition;
    return command;
}

std::string Command::ToString() const
{
    return Orrin::Format("{type=%u,contentLength=%u}", m_type, m_contentLength);
}
}
