/*
 * Runs the session's connection to the base server on top of VlLegacy::Transmitter. Connect starts
 * it, and the transmitter's callbacks OnConnect, OnReady, OnDisconnect and OnAccessDenied move
 * m_state between the State values. Received commands go to the IBaseCommandHandler, whose
 * exceptions are caught and become a false return. Outgoing game and service commands are wrapped
 * in an envelope carrying their target and sent only in S_CONNECTED; otherwise they are traced and
 * dropped.
 */
#include "Vl2/BaseTransceiver.h"

#include "Orrin/Exception.h"
#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Trace.h"
#include "Vl2/Configuration.h"
#include "Vl2/ValueNames.h"

#include <mutex>

namespace Vl2
{
namespace
{
constexpr std::uint16_t ProtocolVersion = 3;

// The flow-control allowance of a base connection with flow control off.
constexpr std::int32_t UnlimitedAllowance = 1024000;

// Detail lines for the "Not connected" trace, filled with the state, the target and the command
// type.
constexpr const char* GameDetail = "  state: %u, gameIndex: %u, cmdType: %u";
constexpr const char* ServiceDetail = "  state: %u, serviceType: %u, cmdType: %u";
}

// A NumReceivePackets of zero is traced and rejected with an invalid-argument exception before it
// reaches SetReceivePacketsPerStep.
BaseTransceiver::BaseTransceiver(IBaseCommandHandler* userClient, VlLegacy::Clock clock)
    : Transmitter(std::move(clock)), m_userClient(userClient)
{
    ORRIN_ASSERT(userClient);
    const std::uint32_t packets = Configuration::GetSection("BaseTransceiver").GetUintValue("NumReceivePackets");
    if (packets == 0)
    {
        Orrin::Trace::WriteWarning(
            "FAIL: %s - %s", "Vl2::BaseTransceiver::BaseTransceiver", "Config value NumReceivePackets can't be 0");
        ORRIN_THROW_INVALID_ARGUMENT();
    }
    SetReceivePacketsPerStep(static_cast<std::int32_t>(packets));
}

BaseTransceiver::~BaseTransceiver() = default;

// From S_CONNECT_FAILED or S_ACCESS_DENIED the check fails, so only a fresh or disconnected
// transceiver may connect.
void BaseTransceiver::Connect(const ConnectParameters& parameters)
{
    // the check's text is its message
    // clang-format off
    ORRIN_CHECK(( S_INITIAL == m_state ) || ( S_DISCONNECTED == m_state ));
    // clang-format on
    SetAddress(parameters.loginEndpoint.GetAddress().ToString(), parameters.loginEndpoint.GetPort());
    m_userName = parameters.userName;
    m_baseEndpoint = parameters.loginEndpoint;
    // Cleared so that IsRegistered reflects only a B2U_USER_INFO handled on this connection.
    m_registered = false;
    m_loginRecord.SetUserName(parameters.userName);
    m_loginRecord.SetPassword(parameters.password);
    m_loginRecord.SetLoginValue(parameters.loginValue);

    const ConfigSection section = Configuration::GetSection("BaseTransceiver");
    const std::uint32_t connectTimeout = section.GetUintValue("ConnectTimeout");
    const auto bufferCount = static_cast<std::int32_t>(section.GetUintValue("NumSocketBuffers"));
    const VlLegacy::ConnectorResult result = ConnectWith(true, ProtocolVersion, true, bufferCount, connectTimeout);
    // With CR_DONE, the outcome is set later by OnReady, OnAccessDenied or OnDisconnect, each
    // starting from S_CONNECTING; any other result fails at once.
    m_state = result == VlLegacy::CR_DONE ? S_CONNECTING : S_CONNECT_FAILED;
}

void BaseTransceiver::OnConnect()
{
    ORRIN_ASSERT(S_CONNECTING == m_state);
    // When the configuration turns flow control off, the connector gets UnlimitedAllowance
    // instead.
    if (Configuration::GetSection("BaseTransceiver").GetBoolValue("DisabledFlowControl"))
        GetConnector().SetFlowControl(false, UnlimitedAllowance);
}

void BaseTransceiver::OnReady()
{
    ORRIN_ASSERT(S_CONNECTING == m_state);
    m_state = S_CONNECTED;
}

// Only two states change: a drop during the attempt becomes a failed connect, and a drop after it
// becomes a disconnect; S_ACCESS_DENIED is kept.
void BaseTransceiver::OnDisconnect()
{
    if (m_state == S_CONNECTING)
        m_state = S_CONNECT_FAILED;
    else if (m_state == S_CONNECTED)
        m_state = S_DISCONNECTED;
}

void BaseTransceiver::OnAccessDenied(std::uint8_t permissionType)
{
    ORRIN_ASSERT(S_CONNECTING == m_state);
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteInfo("Access denied by Base, permissionType: %u", permissionType);
        // The reason is computed and stored while the trace mutex is held, together with its trace
        // line.
        m_accessDenyReason = KeptAccessDenyReason(permissionType, false, GetProtocolVersion());
    }
    m_state = S_ACCESS_DENIED;
}

bool BaseTransceiver::OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length)
{
    // An exception from the handler is traced with the command's type and length and reported as
    // false; B2U_USER_INFO marks the registration only after its handler finished without one.
    const Orrin::ExceptionCatcher catcher([&] { m_userClient->OnCommand(type, payload, length); });
    if (catcher.IsCaught())
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::BaseTransceiver::OnCommand", "Callbacks process command failed");
        Orrin::Trace::WriteInfo("  commandType: %u, length: %u", type, length);
        return false;
    }
    if (type == B2U_USER_INFO)
        m_registered = true;
    return true;
}

void BaseTransceiver::OnDiagnostic(const DiagnosticInfo& info)
{
    m_userClient->OnReceiveDiagnosticCommand(info);
}

void BaseTransceiver::SendCommandToGame(GameIndex gameIndex, const Command& command)
{
    ORRIN_ASSERT(MAX_GAME_INDEX >= gameIndex);
    SendEnvelope(U2B_GAME_COMMAND, gameIndex, command, "Vl2::BaseTransceiver::SendCommandToGame", GameDetail);
}

void BaseTransceiver::SendPassCommandToGame(GameIndex gameIndex, const Command& command)
{
    ORRIN_ASSERT(MAX_GAME_INDEX >= gameIndex);
    SendEnvelope(
        U2B_PASS_COMMAND_TO_GAME, gameIndex, command, "Vl2::BaseTransceiver::SendPassCommandToGame", GameDetail);
}

// Service types are not range-checked, unlike game indexes.
void BaseTransceiver::SendCommandToService(std::uint32_t serviceType, const Command& command)
{
    SendEnvelope(
        U2B_SERVICE_COMMAND, serviceType, command, "Vl2::BaseTransceiver::SendCommandToService", ServiceDetail);
}

void BaseTransceiver::SendPassCommandToService(std::uint32_t serviceType, const Command& command)
{
    SendEnvelope(U2B_PASS_COMMAND_TO_SERVICE, serviceType, command, "Vl2::BaseTransceiver::SendPassCommandToService",
        ServiceDetail);
}

// The envelope's content is the 4-byte target followed by the whole command, which is why
// MaxEnvelopedContent is Command::ContentCapacity minus 7.
void BaseTransceiver::SendEnvelope(
    std::uint8_t envelope, std::uint32_t target, const Command& command, const char* function, const char* detail)
{
    if (m_state != S_CONNECTED)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", function, "Not connected");
        Orrin::Trace::WriteInfo(detail, static_cast<std::uint32_t>(m_state), target, command.GetType());
        return;
    }
    Command wrapped(envelope);
    wrapped.Write(target);
    wrapped.WriteCommand(command);
    SendCommand(wrapped);
}

void BaseTransceiver::SendDiagnosticCommandToGame(DiagnosticInfo diagnosticInfo)
{
    // the check's text is its message
    // clang-format off
    ORRIN_ASSERT(MAX_GAME_INDEX >= static_cast< GameIndex >( diagnosticInfo.index ));
    // clang-format on
    if (m_state != S_CONNECTED)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::BaseTransceiver::SendDiagnosticCommandToGame", "Not connected");
        Orrin::Trace::WriteInfo(
            "  state: %u, gameIndex: %u", static_cast<std::uint32_t>(m_state), diagnosticInfo.index);
        return;
    }
    // Diagnostics skip the envelope and use the transmitter's SendDiagnostic, but the same index
    // limit and connected check apply.
    SendDiagnostic(diagnosticInfo);
}
}
