#pragma once

#include "Orrin/IpAddress.h"
#include "Vl2/Command.h"
#include "Vl2/ConnectParameters.h"
#include "Vl2/DiagnosticInfo.h"
#include "VlLegacy/Transmitter.h"

#include <cstdint>
#include <string>

namespace Vl2
{
using GameIndex = std::uint32_t;
inline constexpr GameIndex MAX_GAME_INDEX = 63;

// What the base connection hands to the session that owns it, on the thread
// that steps it.
class IBaseCommandHandler
{
public:
    // Throws on content it cannot take; the connection then ends.
    virtual void OnCommand(std::uint8_t type, const unsigned char* content, std::uint16_t length) = 0;
    virtual void OnReceiveDiagnosticCommand(const DiagnosticInfo& info) = 0;

protected:
    ~IBaseCommandHandler() = default;
};

// The second leg of a user client's session: logs in at the base server the
// login server named, carries the session's commands there, wraps game and
// service commands in the base server's envelopes and hands every command it
// receives to its owner. Stepped by its owner on one thread.
class BaseTransceiver : public VlLegacy::Transmitter
{
public:
    enum State : std::int32_t
    {
        S_INITIAL = 0,
        S_CONNECT_FAILED = 1,
        S_CONNECTING = 2,
        S_ACCESS_DENIED = 3,
        S_CONNECTED = 4,
        S_DISCONNECTED = 5,
    };

    // The base server's commands to the session; the user client's command
    // table handles them.
    static constexpr std::uint8_t B2U_THEME_LIST = 17;
    static constexpr std::uint8_t B2U_PERMIT_JOIN_GAME = 18;
    static constexpr std::uint8_t B2U_PERMIT_LEAVE_GAME = 19;
    static constexpr std::uint8_t B2U_GAME_DISCONNECT = 20;
    static constexpr std::uint8_t B2U_SERVICE_STATE = 21;
    static constexpr std::uint8_t B2U_KICKED_BY_ADMIN = 22;
    static constexpr std::uint8_t B2U_USER_INFO = 23; // also completes the registration
    static constexpr std::uint8_t B2U_CURRENCY_INFO = 24;
    static constexpr std::uint8_t B2U_MONEY = 25;
    // Also the type of the command that hands the reply on to its game client.
    static constexpr std::uint8_t B2U_EXCHANGE_REPLY = 28;
    static constexpr std::uint8_t B2U_SERVICE_ANNOUNCE = 29;
    static constexpr std::uint8_t B2U_THEME_LIST_AGAIN = 30;
    static constexpr std::uint8_t B2U_CAREER_STATS = 31;
    static constexpr std::uint8_t B2U_USER_STATUS = 32;
    static constexpr std::uint8_t B2U_WEB_TEXT = 33;
    static constexpr std::uint8_t B2U_NOTIFY_LEAVE_GAME = 34;
    static constexpr std::uint8_t B2U_WEB_TEXT_FLAGGED = 35;
    static constexpr std::uint8_t B2U_GAME_PROCLAIM = 36;
    static constexpr std::uint8_t B2U_WEB_PAGE = 40;
    static constexpr std::uint8_t B2U_TAPJOY_STATE = 41;
    static constexpr std::uint8_t B2U_DEPOSIT_VALUE = 42;
    static constexpr std::uint8_t B2U_LOGIN_COUNT = 43;

    // The session's commands to the base server.
    static constexpr std::uint8_t U2B_REQUEST_THEME_LIST = 17;
    static constexpr std::uint8_t U2B_JOIN_GAME = 18;
    static constexpr std::uint8_t U2B_LEAVE_GAME = 19;
    static constexpr std::uint8_t U2B_LOGOUT = 21;
    static constexpr std::uint8_t U2B_REGISTER = 22;
    static constexpr std::uint8_t U2B_EXCHANGE_CURRENCY = 23;
    static constexpr std::uint8_t U2B_GAME_SERIAL = 24;
    static constexpr std::uint8_t U2B_REQUEST_26 = 26;
    static constexpr std::uint8_t U2B_REQUEST_27 = 27;
    static constexpr std::uint8_t U2B_REQUEST_29 = 29;
    static constexpr std::uint8_t U2B_REQUEST_39 = 39;
    static constexpr std::uint8_t U2B_REQUEST_WEB_PAGE = 40;
    static constexpr std::uint8_t U2B_REQUEST_TAPJOY_STATE = 41;
    static constexpr std::uint8_t U2B_REQUEST_DEPOSIT_VALUE = 42;
    static constexpr std::uint8_t U2B_REQUEST_LOGIN_COUNT = 43;

    // The envelopes, up and down.
    static constexpr std::uint8_t U2B_GAME_COMMAND = 136;
    static constexpr std::uint8_t U2B_PASS_COMMAND_TO_GAME = 137;
    static constexpr std::uint8_t U2B_SERVICE_COMMAND = 168;
    static constexpr std::uint8_t U2B_PASS_COMMAND_TO_SERVICE = 169;
    static constexpr std::uint8_t B2U_GAME_COMMAND = 128;
    static constexpr std::uint8_t B2U_PASS_COMMAND_FROM_GAME = 129;
    static constexpr std::uint8_t B2U_SERVICE_COMMAND = 160;
    static constexpr std::uint8_t B2U_PASS_COMMAND_FROM_SERVICE = 161;
    // The most content a command may carry inside an envelope, whose own
    // content is the target (4 bytes), the command's type and length (3) and
    // the command's content.
    static constexpr std::uint32_t MaxEnvelopedContent = Command::ContentCapacity - 7;

    // The handler is not owned and must outlive the transceiver.
    explicit BaseTransceiver(IBaseCommandHandler* userClient, VlLegacy::Clock clock = VlLegacy::DefaultClock());
    ~BaseTransceiver() override;

    // Only from S_INITIAL or S_DISCONNECTED.
    void Connect(const ConnectParameters& parameters);

    // Game indexes above MAX_GAME_INDEX throw; while not connected the command
    // is traced and dropped.
    void SendCommandToGame(GameIndex gameIndex, const Command& command);
    void SendPassCommandToGame(GameIndex gameIndex, const Command& command);
    void SendCommandToService(std::uint32_t serviceType, const Command& command);
    void SendPassCommandToService(std::uint32_t serviceType, const Command& command);
    void SendDiagnosticCommandToGame(DiagnosticInfo diagnosticInfo);

    std::int32_t GetBaseState() const { return m_state; }
    // Set once the user information (B2U_USER_INFO) has been handled.
    bool IsRegistered() const { return m_registered; }
    std::uint32_t GetAccessDenyReason() const { return m_accessDenyReason; }
    const Orrin::IpEndpoint& GetRemoteEndpoint() const { return m_baseEndpoint; }
    int GetLastSocketError() { return GetConnector().GetLastSocketError(); }

protected:
    void OnSocketConnected() override {}
    void OnReady() override;
    void OnConnect() override;
    void OnDisconnect() override;
    void OnAccessDenied(std::uint8_t permissionType) override;
    bool OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length) override;
    void OnDiagnostic(const DiagnosticInfo& info) override;

private:
    void SendEnvelope(
        std::uint8_t envelope, std::uint32_t target, const Command& command, const char* function, const char* detail);

    IBaseCommandHandler* const m_userClient;
    std::string m_userName;
    Orrin::IpEndpoint m_baseEndpoint;
    bool m_registered = false;
    std::uint32_t m_accessDenyReason = 0;
    std::int32_t m_state = S_INITIAL;
};
}
