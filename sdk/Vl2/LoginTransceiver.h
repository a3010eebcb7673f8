#pragma once

#include "Orrin/IpAddress.h"
#include "Vl2/ConnectParameters.h"
#include "VlLegacy/Transmitter.h"

#include <cstdint>
#include <string>

namespace Vl2
{
// The first leg of a user client's session: logs in at the login server, asks
// it for a transfer to a base server and keeps the answer, from which it
// builds the base leg's connect parameters. Its owner steps it with
// MainProcess on one thread and reads its states after every step.
class LoginTransceiver : public VlLegacy::Transmitter
{
public:
    enum ConnectState : std::int32_t
    {
        CS_INITIAL = 0,
        CS_CONNECT_FAILED = 1, // the connect failed, or the connection ended before the login was confirmed
        CS_CONNECTING = 2,
        CS_ACCESS_DENIED = 3, // the access-deny reason tells why
        CS_CONNECTED = 4,
        CS_DISCONNECTED = 5, // ended after the login was confirmed
    };

    enum TransferState : std::int32_t
    {
        TS_NONE = 0,
        TS_REQUESTED = 1,
        TS_REJECTED = 2,
        TS_PERMITTED = 3, // the base connect parameters are known
        TS_CANCELED = 4,
        TS_COMPLETED = 5,
    };

    // Commands of the login leg.
    static constexpr std::uint8_t U2L_REQUEST_TRANSFER = 17;
    static constexpr std::uint8_t L2U_PERMIT_TRANSFER = 17;
    static constexpr std::uint8_t L2U_CANCEL_TRANSFER = 19;
    static constexpr std::uint8_t L2U_COMPLETE_TRANSFER = 20;

    explicit LoginTransceiver(VlLegacy::Clock clock = VlLegacy::DefaultClock());
    ~LoginTransceiver() override;

    // Only from CS_INITIAL or CS_DISCONNECTED.
    void Connect(const ConnectParameters& parameters);
    // Sends the transfer request for the game name; the transfer state becomes
    // TS_REQUESTED.
    void RequestTransfer(const std::string& gameName);

    bool IsTransferPermitted() const { return m_transferState == TS_PERMITTED; }
    // Only once the transfer is permitted.
    const ConnectParameters& GetBaseConnectParameters() const;

    std::int32_t GetConnectState() const { return m_connectState; }
    std::int32_t GetTransferState() const { return m_transferState; }
    std::uint32_t GetAccessDenyReason() const { return m_accessDenyReason; }
    const Orrin::IpEndpoint& GetRemoteEndpoint() const { return m_loginEndpoint; }

protected:
    void OnSocketConnected() override {}
    void OnReady() override;
    void OnConnect() override;
    void OnDisconnect() override;
    void OnAccessDenied(std::uint8_t permissionType) override;
    bool OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length) override;

private:
    void OnPermitTransfer(const unsigned char* payload, std::uint16_t length);
    void TraceUnexpected(const char* text) const;

    std::string m_userName;
    Orrin::IpEndpoint m_loginEndpoint;
    std::uint32_t m_accessDenyReason = 0;
    ConnectParameters m_baseConnectParameters;
    std::int32_t m_connectState = CS_INITIAL;
    std::int32_t m_transferState = TS_NONE;
};
}
