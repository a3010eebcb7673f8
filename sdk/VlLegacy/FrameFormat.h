#pragma once

#include <cstdint>

// The platform frame, shared by every server connection and by the test
// servers: a type byte, a 16-bit little-endian payload length, the payload.
namespace VlLegacy
{
inline constexpr std::uint32_t FrameHeaderSize = 3;
inline constexpr std::uint32_t MaxFramePayload = 2560;
inline constexpr std::uint32_t MaxFrameSize = FrameHeaderSize + MaxFramePayload;

// With the transform on, payload byte p travels as (type - p - key) mod 256,
// in both directions; applying it twice gives p back.
inline constexpr std::uint8_t PayloadTransformKey = 0x6B;
}
