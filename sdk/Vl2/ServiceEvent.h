#pragma once

#include "Vl2/JsonValue.h"

#include "Orrin/Serialization.h"
#include "Orrin/SharedBuffer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vl2
{
// A notice the platform pushes to a logged-in user: a kind, an opaque sub-type
// and an opaque payload. The plain kinds carry nothing more; KIND_ROULETTE and
// KIND_CONTEST carry typed fields (RouletteEvent, ContestEvent).
//
// Binary form: kind and sub-type as one byte each (their low 8 bits), the
// payload as a 16-bit length and its bytes, then the derived class's fields.
// JSON form: one object with the keys "serviceEventType", "type", "buffer" (an
// array of byte values) and the derived class's keys.
class ServiceEvent
{
public:
    static constexpr std::uint8_t KIND_ROULETTE = 2;
    static constexpr std::uint8_t KIND_CONTEST = 5;
    static constexpr std::array<std::uint8_t, 4> PLAIN_KINDS{7, 8, 11, 254};

    virtual ~ServiceEvent() = default;

    virtual void Serialize(Orrin::MemoryWriter& writer) const;
    // On failure the event is left as it was.
    virtual void Deserialize(Orrin::MemoryReader& reader);
    virtual JsonValue ToJson() const;
    // True when every key was present and convertible. Failures are traced and
    // do not stop the keys after them; fields read before a failure keep their
    // new values.
    virtual bool TryParseJson(const JsonValue& json);

    std::int32_t serviceEventType = 0;
    std::int32_t type = 0;
    Orrin::SharedBuffer buffer;
};

class RouletteEvent : public ServiceEvent
{
public:
    void Serialize(Orrin::MemoryWriter& writer) const override;
    void Deserialize(Orrin::MemoryReader& reader) override;
    JsonValue ToJson() const override;
    // "score" is read only when the base keys were; 65536 and above is refused.
    bool TryParseJson(const JsonValue& json) override;

    std::uint16_t score = 0;
};

class ContestEvent : public ServiceEvent
{
public:
    void Serialize(Orrin::MemoryWriter& writer) const override;
    void Deserialize(Orrin::MemoryReader& reader) override;
    JsonValue ToJson() const override;
    // The five counters are read only when the base keys were.
    bool TryParseJson(const JsonValue& json) override;

    std::uint32_t round = 0;
    std::uint32_t disconnectTimes = 0;
    std::int32_t debtValue = 0;
    std::uint32_t getJpTimes = 0;
    std::uint32_t userGroup = 0;
};

using ServiceEventList = std::vector<std::shared_ptr<ServiceEvent>>;

// One event of the class its kind byte selects. An unknown kind is traced, the
// pointer is emptied and the reader does not move. A short read throws and
// leaves the pointer as it was.
void Deserialize(Orrin::MemoryReader& reader, std::shared_ptr<ServiceEvent>& event);
// A 16-bit count and that many events. Since events carry no length, the
// list ends at an unknown kind, with one empty entry for it. A short read
// throws and leaves the list as it was.
void Deserialize(Orrin::MemoryReader& reader, ServiceEventList& events);
}
