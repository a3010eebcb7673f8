#pragma once

#include "Orrin/IpAddress.h"
#include "Vl2/ConnectParameters.h"
#include "VlLegacy/Transmitter.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace Vl2
{
// Logs a player in at the brand's login server before the user client exists:
// sends the credentials in the login record, answers the server's request for
// the reply record, and collects the account's name and password as the
// server knows them, the login value and the address the user client is to
// connect to. Its owner steps it with MainProcess on one thread.
class VlLoginTransceiver : public VlLegacy::Transmitter
{
public:
    enum ConnectState : std::int32_t
    {
        CS_INITIAL = 0,
        // the connect did not start, or the connection was lost before the
        // login completed
        CS_CONNECT_FAILED = 1,
        CS_CONNECTING = 2,
        CS_DENIED = 3, // the deny reason tells why
        CS_CONNECTED = 4,
        CS_DISCONNECTED = 5,
        CS_RETRIES_EXHAUSTED = 6, // the last allowed reconnect attempt was started
    };

    static constexpr std::uint32_t ReplyRecordSize = 112;
    static constexpr std::uint32_t ShortReplySize = 76;
    // Command 15 names the address for this platform only.
    static constexpr const char* PlatformName = "Velmora2";

    // The owner passes game id 0, which answers with the full reply record.
    explicit VlLoginTransceiver(std::int32_t gameId, VlLegacy::Clock clock = VlLegacy::DefaultClock());
    ~VlLoginTransceiver() override;

    // Account login. Only from CS_INITIAL or CS_DISCONNECTED.
    void Connect(const ConnectParameters& parameters);
    // Login with an external account identifier (the parameters' user name)
    // in place of user name and password.
    void FacebookConnect(const ConnectParameters& parameters);

    void SetReplyRecord(std::span<const unsigned char, ReplyRecordSize> record);
    std::string GetResultMessage() const { return m_resultMessage; }

    std::int32_t GetConnectState() const { return m_connectState; }
    std::int32_t GetDenyReason() const { return m_denyReason; }
    bool IsLoginResultReceived() const { return m_loginResultReceived; }
    bool IsAddressReceived() const { return m_addressReceived; }
    bool IsVersionRefused() const { return m_versionRefused; }
    // The parameters given to the connect, as the server's commands updated them.
    const ConnectParameters& GetConnectParameters() const { return m_connectParameters; }
    const std::string& GetCommand31Text() const { return m_command31Text; }
    const std::u16string& GetCommand30Text() const { return m_command30Text; }
    const Orrin::IpEndpoint& GetRemoteEndpoint() const { return m_remoteEndpoint; }

protected:
    void OnBeforeConnect() override;
    void OnSocketConnected() override {}
    void OnReady() override;
    void OnConnect() override;
    void OnDisconnect() override;
    void OnReconnected() override;
    void OnAccessDenied(std::uint8_t permissionType) override;
    bool OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length) override;
    bool IsReconnectEnabled() override { return m_reconnectingEnabled; }

private:
    void Start(const ConnectParameters& parameters, bool externalAccount);
    void OnAddress(const unsigned char* payload);
    void OnReplyRequested();
    void OnResult(const unsigned char* payload, std::uint16_t length);

    std::string m_userName;
    Orrin::IpEndpoint m_remoteEndpoint;
    std::int32_t m_connectState = CS_INITIAL;
    std::int32_t m_denyReason = 0;
    ConnectParameters m_connectParameters;
    bool m_loginResultReceived = false;
    bool m_addressReceived = false;
    bool m_reconnectingEnabled = false;
    std::int32_t m_connectAttempts = 0;
    bool m_versionRefused = false;
    std::string m_command31Text;
    std::array<unsigned char, ReplyRecordSize> m_replyRecord{};
    const std::int32_t m_gameId;
    std::u16string m_command30Text;
    std::string m_resultMessage;
};
}
