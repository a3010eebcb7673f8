/*
 * Drives the connection to the login server and the request to be transferred to a base server.
 * Connect stores the user's identity for both the login record and the later base connection, then
 * opens the transport. The On* callbacks then move m_connectState through connecting, connected,
 * failed, denied or disconnected. RequestTransfer sends the game name and marks the transfer as
 * requested. OnCommand accepts a permit only in that state, and a cancel or a completion only
 * after a permit. A permitted transfer fills in the base server's endpoint and login value, which
 * GetBaseConnectParameters hands out only once the transfer is permitted.
 */
#include "Vl2/LoginTransceiver.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"
#include "Vl2/Command.h"
#include "Vl2/Configuration.h"
#include "Vl2/ServerAddress.h"
#include "Vl2/ValueNames.h"

#include <mutex>

namespace Vl2
{
namespace
{
constexpr std::uint16_t ProtocolVersion = 3;
constexpr const char* OnCommandName = "Vl2::LoginTransceiver::OnCommand";
}

LoginTransceiver::LoginTransceiver(VlLegacy::Clock clock) : Transmitter(std::move(clock))
{}

LoginTransceiver::~LoginTransceiver() = default;

void LoginTransceiver::Connect(const ConnectParameters& parameters)
{
    // the check's text is its message
    // clang-format off
    ORRIN_CHECK(( CS_INITIAL == m_connectState ) || ( CS_DISCONNECTED == m_connectState ));
    // clang-format on
    SetAddress(parameters.loginEndpoint.GetAddress().ToString(), parameters.loginEndpoint.GetPort());
    // These copies outlive the call. m_userName and m_loginEndpoint feed the traces. The base
    // parameters start with the user's credentials and game identity, and OnPermitTransfer later
    // fills in the endpoint and login value.
    m_userName = parameters.userName;
    m_loginEndpoint = parameters.loginEndpoint;
    m_baseConnectParameters.userName = parameters.userName;
    m_baseConnectParameters.password = parameters.password;
    m_baseConnectParameters.gameIdentity = parameters.gameIdentity;

    m_loginRecord.SetUserName(parameters.userName);
    m_loginRecord.SetPassword(parameters.password);
    m_loginRecord.SetLoginValue(parameters.loginValue);
    // The record takes loginByteA as one byte, so a value above 255 keeps only its low eight bits.
    m_loginRecord.SetLoginByteA(static_cast<std::uint8_t>(parameters.loginByteA));

    const ConfigSection section = Configuration::GetSection("LoginTransceiver");
    // The timeout and buffer count are read from the "LoginTransceiver" section on each connect,
    // so a changed setting applies to the next Connect.
    const std::uint32_t connectTimeout = section.GetUintValue("ConnectTimeout");
    const auto bufferCount = static_cast<std::int32_t>(section.GetUintValue("NumSocketBuffers"));
    const VlLegacy::ConnectorResult result = ConnectWith(true, ProtocolVersion, true, bufferCount, connectTimeout);
    // Only CR_DONE moves to CS_CONNECTING, from which OnReady, OnDisconnect or OnAccessDenied
    // continue. Any other result ends in CS_CONNECT_FAILED, which the check at the top accepts for
    // no retry.
    m_connectState = result == VlLegacy::CR_DONE ? CS_CONNECTING : CS_CONNECT_FAILED;
}

void LoginTransceiver::RequestTransfer(const std::string& gameName)
{
    Command command(U2L_REQUEST_TRANSFER);
    // The base id is read from configuration when the request is built, so it always reflects the
    // current setting.
    command.Write(Configuration::GetSection("LoginTransceiver").GetUintValue("BaseId"));
    command.WriteString(gameName);
    SendCommand(command);
    // After this, a permit is accepted; a permit arriving in any other state is traced and
    // dropped.
    m_transferState = TS_REQUESTED;
}

const ConnectParameters& LoginTransceiver::GetBaseConnectParameters() const
{
    ORRIN_ASSERT(this->IsTransferPermitted());
    return m_baseConnectParameters;
}

void LoginTransceiver::OnConnect()
{
    ORRIN_ASSERT(CS_CONNECTING == m_connectState);
}

void LoginTransceiver::OnReady()
{
    ORRIN_ASSERT(CS_CONNECTING == m_connectState);
    m_connectState = CS_CONNECTED;
}

void LoginTransceiver::OnDisconnect()
{
    // A drop before OnReady counts as a failed connect and a drop after it as a disconnect. Other
    // states, such as access denied, are kept, so the first cause stays visible.
    if (m_connectState == CS_CONNECTING)
        m_connectState = CS_CONNECT_FAILED;
    else if (m_connectState == CS_CONNECTED)
        m_connectState = CS_DISCONNECTED;
}

void LoginTransceiver::OnAccessDenied(std::uint8_t permissionType)
{
    ORRIN_ASSERT(CS_CONNECTING == m_connectState);
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteInfo("INFO: %s", "Vl2::LoginTransceiver::OnAccessDenied");
        Orrin::Trace::WriteInfo(
            "  userName: %s, permissionType: %s", m_userName, ToString(PermissionType{permissionType}));
        Orrin::Trace::WriteInfo("  remote IP: %s", m_loginEndpoint.GetAddress().ToString());
        m_accessDenyReason = KeptAccessDenyReason(permissionType, true, GetProtocolVersion());
    }
    // The state changes only after the reason is recorded and traced under the trace mutex.
    m_connectState = CS_ACCESS_DENIED;
}

bool LoginTransceiver::OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length)
{
    switch (type)
    {
    case L2U_PERMIT_TRANSFER:
        if (m_transferState == TS_REQUESTED)
            OnPermitTransfer(payload, length);
        else
            TraceUnexpected("Unexpected command L2U_PERMIT_TRANSFER");
        break;
    case L2U_CANCEL_TRANSFER:
        // Cancel and complete both require a permitted transfer. Once either arrives the state
        // moves on, so a second cancel, or a completion after a cancel, is traced as unexpected.
        if (m_transferState == TS_PERMITTED)
            m_transferState = TS_CANCELED;
        else
            TraceUnexpected("Unexpected command L2U_CANCEL_TRANSFER");
        break;
    case L2U_COMPLETE_TRANSFER:
        if (m_transferState == TS_PERMITTED)
            m_transferState = TS_COMPLETED;
        else
            TraceUnexpected("Unexpected command L2U_COMPLETE_TRANSFER");
        break;
    default:
    {
        // Unknown types are traced with their number and otherwise ignored.
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", OnCommandName, "Unknown command");
        Orrin::Trace::WriteInfo("  commandType: %u", type);
        break;
    }
    }
    // nothing the login server sends ends the login connection
    return true;
}

void LoginTransceiver::OnPermitTransfer(const unsigned char* payload, std::uint16_t length)
{
    // These defaults are never acted on after a failed read, because readable is then false and
    // the function returns early.
    std::int32_t result = TRANSFER_RESULT_UNDEF;
    std::string address;
    std::uint16_t port = 0;
    Orrin::IpAddress baseAddress;
    bool readable = true;
    try
    {
        Orrin::MemoryReader reader(payload, length);
        // The wire order is a one-byte result, the address string and a 16-bit port. An
        // Orrin::Exception from any of these reads marks the permit as unreadable.
        result = reader.ReadUint8();
        Orrin::Deserialize(reader, address);
        port = reader.ReadUint16();
    }
    catch (const Orrin::Exception&)
    {
        readable = false;
    }
    // A permit that cannot be read, or names no plain address, is no answer:
    // the wait for the transfer covers it.
    if (!readable || (result == TRANSFER_RESULT_ALLOWED && !TryParseServerAddress(address, baseAddress)))
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", OnCommandName, "Invalid L2U_PERMIT_TRANSFER");
        Orrin::Trace::WriteInfo("  userName: %s, length: %u", m_userName, length);
        return;
    }
    // The address is parsed only for an allowed result, so a rejection with an unusable address
    // still counts as a rejection.
    if (result != TRANSFER_RESULT_ALLOWED)
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("WARNING: %s - %s", OnCommandName, "Transfer rejected");
            Orrin::Trace::WriteInfo("  userName: %s, result: %s", m_userName, ToString(TransferResult{result}));
        }
        // TS_REJECTED ends the transfer, and any later cancel or completion is then traced as
        // unexpected.
        m_transferState = TS_REJECTED;
        return;
    }
    m_baseConnectParameters.loginEndpoint = Orrin::IpEndpoint(baseAddress, port);
    // the value the login server put into its answer record
    m_baseConnectParameters.loginValue = m_loginRecord.GetLoginValue();
    // The state is set last, after the endpoint and login value are in place for
    // GetBaseConnectParameters.
    m_transferState = TS_PERMITTED;
}

void LoginTransceiver::TraceUnexpected(const char* text) const
{
    // Holding the mutex keeps the warning and its user-name line together.
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", OnCommandName, text);
    Orrin::Trace::WriteInfo("  userName: %s", m_userName);
}
}
