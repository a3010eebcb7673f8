/*
 * Converts service events between their binary wire form and JSON. ServiceEvent carries two kind
 * bytes and a byte payload; RouletteEvent and ContestEvent append their own fields after that base
 * layout. Each reads the base part first through a qualified ServiceEvent call, then its own
 * fields. The free Deserialize overloads peek at the first byte to choose which type to build and
 * read lists of events. Binary reads fill a local and assign at the end, so a short buffer throws
 * without changing the target.
 */
#include "Vl2/ServiceEvent.h"

#include "Vl2/JsonFields.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

namespace Vl2
{
namespace
{
using namespace JsonFields;

// The payload as byte values. Each element must be an unsigned integer up to
// 255; one that is not leaves 0 at its place and fails the key.
bool ReadPayload(const JsonValue& json, Orrin::SharedBuffer& buffer, std::string_view function)
{
    return ReadKey(json, "buffer", function, [&] {
        std::vector<JsonValue> elements;
        // An array longer than a SharedBuffer can hold fails the key and leaves the buffer
        // untouched.
        if (!json.TryGetArray("buffer", elements) || elements.size() > Orrin::SharedBuffer::maxSize)
            return false;
        // Zero-filled so a bad element keeps 0 while the rest still convert, e.g. [1, "x", 3]
        // gives bytes 1, 0, 3 and a false result.
        std::vector<unsigned char> bytes(elements.size(), 0);
        bool converted = true;
        for (std::size_t i = 0; i < elements.size(); ++i)
        {
            const Json::Value& element = elements[i].GetValue();
            if (element.isConvertibleTo(Json::uintValue) && element.asUInt() <= 255)
                bytes[i] = static_cast<unsigned char>(element.asUInt());
            else
                converted = false;
        }
        // An empty array leaves the buffer as it was.
        if (!bytes.empty())
            buffer = Orrin::SharedBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return converted;
    });
}
}

// Layout: kind byte, type byte, 16-bit length, then the bytes; a 3-byte payload takes 7 bytes.
void ServiceEvent::Serialize(Orrin::MemoryWriter& writer) const
{
    writer.WriteUint8(static_cast<std::uint8_t>(serviceEventType));
    writer.WriteUint8(static_cast<std::uint8_t>(type));
    writer.WriteUint16(static_cast<std::uint16_t>(buffer.GetLength()));
    writer.Write(buffer.GetPointer(0), buffer.GetLength());
}

void ServiceEvent::Deserialize(Orrin::MemoryReader& reader)
{
    ServiceEvent read;
    read.serviceEventType = reader.ReadUint8();
    read.type = reader.ReadUint8();
    const std::uint16_t length = reader.ReadUint16();
    read.buffer = Orrin::SharedBuffer(length);
    // A length longer than the remaining content throws here, before *this changes.
    reader.Read(read.buffer.GetPointer(0), length);
    *this = read;
}

JsonValue ServiceEvent::ToJson() const
{
    JsonValue json;
    Json::Value& object = json.GetValue();
    object["serviceEventType"] = serviceEventType;
    object["type"] = type;
    Json::Value bytes(Json::arrayValue);
    for (std::uint32_t i = 0; i < buffer.GetLength(); ++i)
        bytes.append(Json::UInt(*buffer.GetPointer(i)));
    object["buffer"] = std::move(bytes);
    return json;
}

bool ServiceEvent::TryParseJson(const JsonValue& json)
{
    const std::string_view function = ORRIN_FUNCTION;
    // The read comes first in each && so every key is read even after an earlier one fails.
    bool parsed = ReadInt(json, "serviceEventType", serviceEventType, function);
    parsed = ReadInt(json, "type", type, function) && parsed;
    return ReadPayload(json, buffer, function) && parsed;
}

void RouletteEvent::Serialize(Orrin::MemoryWriter& writer) const
{
    ServiceEvent::Serialize(writer);
    writer.WriteUint16(score);
}

void RouletteEvent::Deserialize(Orrin::MemoryReader& reader)
{
    RouletteEvent read;
    // Qualified so that the base part is read without dispatching back into this override.
    read.ServiceEvent::Deserialize(reader);
    read.score = reader.ReadUint16();
    *this = read;
}

JsonValue RouletteEvent::ToJson() const
{
    JsonValue json = ServiceEvent::ToJson();
    json.GetValue()["score"] = Json::UInt(score);
    return json;
}

bool RouletteEvent::TryParseJson(const JsonValue& json)
{
    // When the base part fails, score is not read.
    if (!ServiceEvent::TryParseJson(json))
        return false;
    return ReadKey(json, "score", ORRIN_FUNCTION, [&] {
        std::uint32_t value = 0;
        // Values above 65535 are refused so that the 16-bit cast cannot drop bits.
        if (!json.TryGetUint("score", value) || value > 0xFFFF)
            return false;
        score = static_cast<std::uint16_t>(value);
        return true;
    });
}

void ContestEvent::Serialize(Orrin::MemoryWriter& writer) const
{
    ServiceEvent::Serialize(writer);
    writer.WriteUint32(round);
    writer.WriteUint32(disconnectTimes);
    // The signed value travels as its 32-bit pattern, e.g. -5 as 0xFFFFFFFB, and is cast back on
    // read.
    writer.WriteUint32(static_cast<std::uint32_t>(debtValue));
    writer.WriteUint32(getJpTimes);
    writer.WriteUint32(userGroup);
}

void ContestEvent::Deserialize(Orrin::MemoryReader& reader)
{
    ContestEvent read;
    read.ServiceEvent::Deserialize(reader);
    read.round = reader.ReadUint32();
    read.disconnectTimes = reader.ReadUint32();
    read.debtValue = static_cast<std::int32_t>(reader.ReadUint32());
    read.getJpTimes = reader.ReadUint32();
    read.userGroup = reader.ReadUint32();
    *this = read;
}

JsonValue ContestEvent::ToJson() const
{
    JsonValue json = ServiceEvent::ToJson();
    Json::Value& object = json.GetValue();
    object["round"] = Json::UInt(round);
    object["disconnectTimes"] = Json::UInt(disconnectTimes);
    object["debtValue"] = Json::Int(debtValue);
    object["getJpTimes"] = Json::UInt(getJpTimes);
    object["userGroup"] = Json::UInt(userGroup);
    return json;
}

// As with RouletteEvent, the own fields are read only when the base part parsed.
bool ContestEvent::TryParseJson(const JsonValue& json)
{
    if (!ServiceEvent::TryParseJson(json))
        return false;
    const std::string_view function = ORRIN_FUNCTION;
    bool parsed = ReadUint(json, "round", round, function);
    parsed = ReadUint(json, "disconnectTimes", disconnectTimes, function) && parsed;
    parsed = ReadInt(json, "debtValue", debtValue, function) && parsed;
    parsed = ReadUint(json, "getJpTimes", getJpTimes, function) && parsed;
    return ReadUint(json, "userGroup", userGroup, function) && parsed;
}

void Deserialize(Orrin::MemoryReader& reader, std::shared_ptr<ServiceEvent>& event)
{
    // Peeked, not read, so the chosen type's Deserialize reads this byte again as
    // serviceEventType.
    const std::uint8_t kind = reader.PeekUint8();
    std::shared_ptr<ServiceEvent> read;
    if (kind == ServiceEvent::KIND_ROULETTE)
        read = std::make_shared<RouletteEvent>();
    else if (kind == ServiceEvent::KIND_CONTEST)
        read = std::make_shared<ContestEvent>();
    else if (std::ranges::find(ServiceEvent::PLAIN_KINDS, kind) != ServiceEvent::PLAIN_KINDS.end())
        read = std::make_shared<ServiceEvent>();
    else
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "Unknown service event type");
        Orrin::Trace::WriteInfo("  type: %u", kind);
        // Nothing is consumed for an unknown kind, and the caller gets null.
        event.reset();
        return;
    }
    // Only the chosen type's Deserialize runs, so the event's own fields follow the base layout on
    // the wire.
    read->Deserialize(reader);
    event = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, ServiceEventList& events)
{
    // With 12 bytes left and a count of 100, the reserve below is 3.
    const std::uint16_t count = reader.ReadUint16();
    ServiceEventList read;
    // every event takes at least its two kind bytes and its payload length
    read.reserve(std::min<std::size_t>(count, reader.GetRemaining() / 4));
    for (std::uint16_t i = 0; i < count; ++i)
    {
        std::shared_ptr<ServiceEvent>& event = read.emplace_back();
        // A short buffer throws here and leaves events unchanged, since the list is assigned only
        // after the loop.
        Deserialize(reader, event);
        // Events carry no length: after an unknown kind nothing more can be
        // found, so the list ends with that one empty entry.
        if (!event)
            break;
    }
    events = std::move(read);
}
}
