#pragma once

#include "Vl2/Command.h"
#include "Vl2/JsonValue.h"
#include "Vl2/SequenceCommandHeader.h"

#include "Orrin/Serialization.h"
#include "Orrin/Trace.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace Vl2
{
// The title type of a sequence without a title.
struct EmptyType
{};

// Collects a list that a server sends as a sequence of pieces. Each piece is
// a header (serial, last flag, item count), that many items and, in the last
// piece only, the title. The owner feeds pieces until one completes the list,
// takes the items and the title, then calls Reset for the next sequence.
//
// The held serial only moves forward: a piece of a newer serial restarts the
// collection, one of an older serial is ignored; serials compare modulo 2^32.
// A piece that cannot be read whole throws and changes nothing.
//
// What one serial may hold is bounded (MaxPieces, MaxBytes, MaxItems): a
// serial that passes a bound is dropped with one trace, its later pieces are
// ignored, and its last piece moves the serial on as a completed list would.
//
// Any empty Title type (EmptyType, or the utility library's placeholder)
// means the sequence has no title.
template <typename T, typename Title>
class SequenceReceiver
{
public:
    // The longest lists a real server sends (the theme list, the prize and
    // product lists, the ranking tables) hold tens to a few hundred items in
    // a handful of pieces of at most 2560 bytes; a serial past any of these
    // bounds is a peer that never ends its list.
    static constexpr std::uint32_t MaxPieces = 256;
    static constexpr std::size_t MaxBytes = 256 * 1024;
    static constexpr std::size_t MaxItems = 4096;

    virtual ~SequenceReceiver() = default;

    // Reads one piece from the command's unread content.
    virtual bool OnCommand(const Command& command)
    {
        Orrin::MemoryReader reader(
            command.GetContent() + command.GetReadPosition(), command.GetContentLength() - command.GetReadPosition());
        return ReadPiece(reader);
    }

    // True when the piece was taken and completed the list.
    virtual bool ReadPiece(Orrin::MemoryReader& reader) = 0;

    // Replaces the list's contents with copies of the items collected.
    void GetItems(std::vector<T>& items) const
    {
        std::lock_guard lock(m_mutex);
        items = m_items;
    }

    // Drops the items; after a non-empty sequence the serial moves one on, so
    // that late copies of its pieces are ignored.
    void Reset()
    {
        std::lock_guard lock(m_mutex);
        if (!m_items.empty())
            ++m_serial;
        Restart();
    }

    // The title of the last completed sequence; read by the owner right after
    // the piece that completed it.
    const Title& GetTitle() const { return m_title; }

protected:
    // One piece, with readItem (reader, T&) reading each item.
    template <typename ReadItem>
    bool ReadPieceWith(Orrin::MemoryReader& reader, ReadItem readItem)
    {
        std::lock_guard lock(m_mutex);
        const std::size_t before = reader.GetRemaining();
        SequenceCommandHeader header;
        Deserialize(reader, header);

        bool restart = false;
        if (m_serial != 0)
        {
            if (header.serial - m_serial > HalfRange)
                return false; // older than the held sequence
            restart = m_serial - header.serial > HalfRange;
        }
        if (m_dropped && !restart)
        {
            // the rest of a dropped serial; its end moves the serial on
            if (header.last)
                MoveOn();
            return false;
        }

        // The count comes from the wire: room for no more items than the
        // remaining bytes could hold.
        std::vector<T> piece;
        piece.reserve(std::min<std::size_t>(header.count, reader.GetRemaining()));
        for (std::uint16_t i = 0; i < header.count; ++i)
            readItem(reader, piece.emplace_back());
        Title title{};
        if (header.last)
            ReadTitle(reader, title);
        const std::size_t bytes = before - reader.GetRemaining();

        if (m_serial == 0 || restart)
        {
            m_serial = header.serial;
            Restart();
        }
        if (m_pieces >= MaxPieces || bytes > MaxBytes - m_bytes || piece.size() > MaxItems - m_items.size())
        {
            Drop(bytes, piece.size());
            if (header.last)
                MoveOn();
            return false;
        }
        ++m_pieces;
        m_bytes += bytes;
        m_items.insert(m_items.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
        if (header.last)
            m_title = std::move(title);
        return header.last;
    }

private:
    static constexpr std::uint32_t HalfRange = 0x80000000;

    // An empty collection for the held serial, its memory given back.
    void Restart()
    {
        m_items = std::vector<T>();
        m_pieces = 0;
        m_bytes = 0;
        m_dropped = false;
    }

    void MoveOn()
    {
        ++m_serial;
        Restart();
    }

    void Drop(std::size_t pieceBytes, std::size_t pieceItems)
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning(
                "WARNING: %s - %s", "Vl2::SequenceReceiver::ReadPiece", "Sequence passes its bounds, dropped");
            Orrin::Trace::WriteInfo("  serial: %u, pieces: %u, bytes: %u, items: %u", m_serial, m_pieces + 1,
                static_cast<std::uint32_t>(m_bytes + pieceBytes),
                static_cast<std::uint32_t>(m_items.size() + pieceItems));
        }
        Restart();
        m_dropped = true;
    }

    static void ReadTitle(Orrin::MemoryReader& reader, Title& title)
    {
        using Orrin::Deserialize;
        if constexpr (std::is_same_v<Title, std::uint32_t>)
            title = reader.ReadUint32();
        else if constexpr (!std::is_empty_v<Title>)
            Deserialize(reader, title);
    }

    mutable std::recursive_mutex m_mutex;
    std::uint32_t m_serial = 0; // 0: none yet
    std::vector<T> m_items;
    std::uint32_t m_pieces = 0; // taken for the held serial
    std::size_t m_bytes = 0;    // their bytes on the wire
    bool m_dropped = false;     // the held serial passed a bound
    [[no_unique_address]] Title m_title{};
};

// Items in their binary record form, read with Deserialize (reader, T&).
template <typename T, typename Title>
class SequenceCommandReceiver : public SequenceReceiver<T, Title>
{
public:
    bool ReadPiece(Orrin::MemoryReader& reader) override
    {
        return this->ReadPieceWith(reader, [](Orrin::MemoryReader& r, T& item) {
            using Orrin::Deserialize;
            Deserialize(r, item);
        });
    }
};

// Items as texts holding a JSON object whose member "object" is the item, read
// with T::TryParseJson. An item that does not parse is kept with what was read.
template <typename T, typename Title>
class SequenceJsonCommandReceiver : public SequenceReceiver<T, Title>
{
public:
    bool ReadPiece(Orrin::MemoryReader& reader) override
    {
        return this->ReadPieceWith(reader, [](Orrin::MemoryReader& r, T& item) {
            std::string text;
            Orrin::Deserialize(r, text);
            JsonValue parsed;
            parsed.Parse(text);
            JsonValue object;
            parsed.TryGetObject("object", object);
            item.TryParseJson(object);
        });
    }
};
}
