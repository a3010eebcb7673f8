#pragma once

#include "Orrin/IpAddress.h"

#include <cstdint>
#include <string>

namespace Vl2
{
// Sent with the registration and handed to the app-store model.
struct GameIdentity
{
    std::uint16_t gameId = 0xFFFD;  // -3 as a signed 16-bit value
    std::uint32_t identityWord = 0; // the low 16 bits are used
    std::uint8_t identityByte = 0;
};

// What a user client connects with. Its fields feed the login record, the
// transfer request and the registration; it never travels as a whole.
struct ConnectParameters
{
    ConnectParameters() = default;
    ConnectParameters(const ConnectParameters&) = default;
    ConnectParameters& operator=(const ConnectParameters&) = default;
    // The password's bytes are cleared before its memory goes back.
    ~ConnectParameters();

    std::string userName; // at most 16 characters reach the login record
    std::string password; // at most 14 characters reach the login record
    Orrin::IpEndpoint loginEndpoint;
    std::string gameName;
    GameIdentity gameIdentity;
    std::uint32_t loginValue = 0;
    std::uint32_t reconnectDelay = 0; // milliseconds before a reconnect attempt
    std::uint32_t maxReconnectRetries = 0;
    std::uint32_t loginByteA = 1; // the low 8 bits are used
    std::uint8_t loginByteB = 0;
};
}
