/*
 * Drives a login at the brand login server through the Transmitter's connection callbacks. Connect
 * or FacebookConnect fills the login record and starts the connection. The overridden callbacks
 * then move m_connectState and record what each server command brings: the login value, the user
 * client's address, texts and deny reasons. A connection lost after CS_CONNECTED counts as a
 * failed login unless both the login result and the address had arrived. The owner reads the
 * outcome through the getters.
 */
#include "Vl2/VlLoginTransceiver.h"

#include "Orrin/Exception.h"
#include "Orrin/Serialization.h"
#include "Orrin/TextEncoding.h"
#include "Orrin/Trace.h"
#include "Vl2/Configuration.h"
#include "Vl2/ServerAddress.h"
#include "Vl2/ValueNames.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Vl2
{
namespace
{
// Commands of the brand login server, and the client's replies.
constexpr std::uint8_t CommandLoginResult = 11;
// The client's answer to command 11, sent with four zero bytes.
constexpr std::uint8_t ReplyLoginResult = 12;
constexpr std::uint8_t CommandAddress = 15;
constexpr std::uint8_t CommandReplyRequest = 16;
constexpr std::uint8_t CommandNotice = 30; // also the client's short reply
constexpr std::uint8_t CommandResult = 31; // also the client's reply record

// Equal to PERMISSION_TYPE_VERSION_FAILED, so a version failure in command 31 keeps the usual code
// as its deny reason. Result 35 is reported instead as deny reason 30, together with the server's
// text.
constexpr std::uint8_t ResultVersionFailed = PERMISSION_TYPE_VERSION_FAILED;
constexpr std::uint8_t ResultWithMessage = 35;
constexpr std::int32_t DenyReasonWithMessage = 30;
constexpr std::uint16_t ProtocolVersion = 3;

// Payload sizes the handlers read.
constexpr std::uint16_t LoginResultSize = 44;
// Command 15's layout: a 32-byte platform name at offset 0, a 16-byte address text at offset 32
// and a little-endian 16-bit port at offset 48, 50 bytes in all.
constexpr std::uint16_t AddressSize = 50;
constexpr std::size_t AddressNameSize = 32;
constexpr std::size_t AddressTextOffset = 32;
constexpr std::size_t AddressTextSize = 16;
constexpr std::size_t AddressPortOffset = 48;
// A notice's text comes from at most the first 33 bytes of the payload.
constexpr std::size_t NoticeTextSize = 33;
// A result's text begins after the first 4 bytes, of which this code reads only byte 0, the
// result.
constexpr std::size_t ResultTextOffset = 4;

// The text at the start of a field, ending at its first 0 byte or at the end
// of the field, whichever comes first.
std::string BoundedText(const unsigned char* field, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(field);
    // For example, a 5-byte field holding "ab", 0, "cd" gives "ab". A field with no zero byte
    // gives all of its bytes, so the text never runs past the field.
    return std::string(text, std::find(text, text + size, '\0'));
}

void TraceShortCommand(std::uint8_t type, std::uint16_t length)
{
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::VlLoginTransceiver::OnCommand", "Command too short");
    Orrin::Trace::WriteInfo("  commandType: %u, length: %u", type, length);
}

template <std::size_t Size>
void Wipe(std::array<unsigned char, Size>& bytes)
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead
    // store just before the array is destroyed.
    volatile unsigned char* p = bytes.data();
    for (std::size_t i = 0; i < Size; ++i)
        p[i] = 0;
}
}

VlLoginTransceiver::VlLoginTransceiver(std::int32_t gameId, VlLegacy::Clock clock)
    : Transmitter(std::move(clock)), m_gameId(gameId)
{
    // The record starts with the value 1 in its first four bytes, little-endian, and bytes 74 and
    // 75 set to 1. SetReplyRecord overwrites all 112 bytes.
    Orrin::Detail::StoreLittleEndian(m_replyRecord.data(), std::uint32_t{1});
    m_replyRecord[74] = 1;
    m_replyRecord[75] = 1;
}

VlLoginTransceiver::~VlLoginTransceiver()
{
    // The record is zeroed on destruction so its bytes do not stay in released memory.
    Wipe(m_replyRecord);
}

void VlLoginTransceiver::SetReplyRecord(std::span<const unsigned char, ReplyRecordSize> record)
{
    // The span's fixed extent makes the caller hand exactly ReplyRecordSize bytes, so the copy
    // always fills the whole record.
    std::copy(record.begin(), record.end(), m_replyRecord.begin());
}

void VlLoginTransceiver::Connect(const ConnectParameters& parameters)
{
    // the check's text is its message
    // clang-format off
    ORRIN_CHECK(( CS_INITIAL == m_connectState ) || ( CS_DISCONNECTED == m_connectState ));
    // clang-format on
    Start(parameters, false);
}

void VlLoginTransceiver::FacebookConnect(const ConnectParameters& parameters)
{
    // the check's text is its message
    // clang-format off
    ORRIN_CHECK(( CS_INITIAL == m_connectState ) || ( CS_DISCONNECTED == m_connectState ));
    // clang-format on
    Start(parameters, true);
}

void VlLoginTransceiver::Start(const ConnectParameters& parameters, bool externalAccount)
{
    SetAddress(parameters.loginEndpoint.GetAddress().ToString(), parameters.loginEndpoint.GetPort());
    m_userName = parameters.userName;
    m_remoteEndpoint = parameters.loginEndpoint;
    m_connectParameters = parameters;
    // Only a nonzero retry count turns reconnecting on and sets its interval from the parameters.
    if (m_connectParameters.maxReconnectRetries != 0)
    {
        m_reconnectingEnabled = true;
        SetReconnectInterval(m_connectParameters.reconnectDelay);
    }

    // An external account sends the user name as the account span and a login value of 0, and no
    // password is set on this path.
    if (externalAccount)
    {
        m_loginRecord.SetAccountSpan(parameters.userName);
        m_loginRecord.SetLoginValue(0);
    }
    else
    {
        m_loginRecord.SetUserName(parameters.userName);
        m_loginRecord.SetPassword(parameters.password);
        m_loginRecord.SetLoginValue(parameters.loginValue);
    }
    // loginByteA is cut to its low byte here, the same byte that OnReplyRequested tests.
    m_loginRecord.SetLoginByteA(static_cast<std::uint8_t>(parameters.loginByteA));
    m_loginRecord.SetLoginByteB(parameters.loginByteB);

    const ConfigSection section = Configuration::GetSection("VlLoginTransceiver");
    const std::uint32_t connectTimeout = section.GetUintValue("ConnectTimeout");
    const auto bufferCount = static_cast<std::int32_t>(section.GetUintValue("NumSocketBuffers"));
    // CR_DONE means only that the connection is under way, so the state becomes CS_CONNECTING; any
    // other result becomes CS_CONNECT_FAILED.
    const VlLegacy::ConnectorResult result = ConnectWith(true, ProtocolVersion, true, bufferCount, connectTimeout);
    m_connectState = result == VlLegacy::CR_DONE ? CS_CONNECTING : CS_CONNECT_FAILED;
    m_resultMessage.clear();
}

void VlLoginTransceiver::OnBeforeConnect()
{
    // Counts every attempt, the first included. The state turns to CS_RETRIES_EXHAUSTED and
    // reconnecting stops at attempt maxReconnectRetries + 1; with 3 retries, that is the fourth
    // attempt.
    ++m_connectAttempts;
    if (static_cast<std::int64_t>(m_connectAttempts) ==
        static_cast<std::int64_t>(m_connectParameters.maxReconnectRetries) + 1)
    {
        m_connectState = CS_RETRIES_EXHAUSTED;
        m_reconnectingEnabled = false;
    }
}

void VlLoginTransceiver::OnReady()
{
    ORRIN_ASSERT(CS_CONNECTING == m_connectState);
    m_connectState = CS_CONNECTED;
}

void VlLoginTransceiver::OnConnect()
{
    ORRIN_ASSERT(CS_CONNECTING == m_connectState);
}

void VlLoginTransceiver::OnDisconnect()
{
    // A loss while still connecting fails the connect. States such as CS_DENIED or
    // CS_RETRIES_EXHAUSTED are kept as they are.
    if (m_connectState == CS_CONNECTING)
        m_connectState = CS_CONNECT_FAILED;
    else if (m_connectState == CS_CONNECTED)
        // Lost before the login result and the address both arrived, the
        // login failed: the owner must not wait on a dead connection.
        m_connectState = m_loginResultReceived && m_addressReceived ? CS_DISCONNECTED : CS_CONNECT_FAILED;
}

void VlLoginTransceiver::OnReconnected()
{
    m_connectState = CS_CONNECTING;
}

void VlLoginTransceiver::OnAccessDenied(std::uint8_t permissionType)
{
    ORRIN_ASSERT(CS_CONNECTING == m_connectState);
    // The deny reason is the raw permission type, which is traced by its name.
    m_denyReason = permissionType;
    m_connectState = CS_DENIED;
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteInfo("INFO: %s", "Vl2::VlLoginTransceiver::OnAccessDenied");
    Orrin::Trace::WriteInfo("  userName: %s, permissionType: %s", m_userName, ToString(PermissionType{permissionType}));
    Orrin::Trace::WriteInfo("  remote IP: %s", m_remoteEndpoint.ToString());
}

bool VlLoginTransceiver::OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length)
{
    switch (type)
    {
    case CommandLoginResult:
    {
        // Payloads shorter than 44 bytes are traced and ignored. The login value is the last four
        // bytes, at offset 40, little-endian.
        if (length < LoginResultSize)
        {
            TraceShortCommand(type, length);
            break;
        }
        m_connectParameters.loginValue = Orrin::Detail::LoadLittleEndian<std::uint32_t>(payload + 40);
        const unsigned char zeros[4] = {};
        SendRawData(ReplyLoginResult, zeros, sizeof zeros);
        m_loginResultReceived = true;
        break;
    }
    case CommandAddress:
        if (length < AddressSize)
            TraceShortCommand(type, length);
        else
            OnAddress(payload);
        break;
    case CommandReplyRequest:
        OnReplyRequested();
        break;
    case CommandNotice:
        // Not checked for length: an empty payload gives an empty text, because the bound is
        // min(length, 33).
        m_command30Text = Orrin::AnsiToWide(BoundedText(payload, std::min<std::size_t>(length, NoticeTextSize)));
        break;
    case CommandResult:
        if (length < 1)
            TraceShortCommand(type, length);
        else
            OnResult(payload, length);
        break;
    default:
        break;
    }
    // Returns true for every command, whether it is known, short or handled.
    return true;
}

void VlLoginTransceiver::OnAddress(const unsigned char* payload)
{
    // Any name other than PlatformName belongs to another platform, so the address is ignored and
    // m_addressReceived stays unset.
    if (BoundedText(payload, AddressNameSize) != PlatformName)
        return;
    const std::string text = BoundedText(payload + AddressTextOffset, AddressTextSize);
    Orrin::IpAddress ip;
    if (!TryParseServerAddress(text, ip))
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::VlLoginTransceiver::OnCommand", "Invalid server address");
        Orrin::Trace::WriteInfo("  address: %s", text);
        return;
    }
    const auto port = Orrin::Detail::LoadLittleEndian<std::uint16_t>(payload + AddressPortOffset);
    m_connectParameters.loginEndpoint = Orrin::IpEndpoint(ip, port);
    m_addressReceived = true;
}

void VlLoginTransceiver::OnReplyRequested()
{
    // Game id 0 sends the whole 112-byte reply record as command 31. Any other id sends a 76-byte
    // short reply as command 30, with 1 in its first four bytes and the game id's low 16 bits at
    // offset 72.
    if (m_gameId == 0)
        SendRawData(CommandResult, m_replyRecord.data(), ReplyRecordSize);
    else
    {
        std::array<unsigned char, ShortReplySize> reply{};
        Orrin::Detail::StoreLittleEndian(reply.data(), std::uint32_t{1});
        Orrin::Detail::StoreLittleEndian(reply.data() + 72, static_cast<std::uint16_t>(m_gameId));
        SendRawData(CommandNotice, reply.data(), ShortReplySize);
    }
    // Unless loginByteA's low byte is 1, the name and password as the login record holds them are
    // copied back for the owner to read.
    if ((m_connectParameters.loginByteA & 0xFF) != 1)
    {
        m_connectParameters.userName = m_loginRecord.GetUserName();
        m_connectParameters.password = m_loginRecord.GetPassword();
    }
}

void VlLoginTransceiver::OnResult(const unsigned char* payload, std::uint16_t length)
{
    // OnCommand has already checked that length is at least 1. The text exists only when the
    // payload runs past byte 4.
    const std::uint8_t result = payload[0];
    const std::string text =
        length > ResultTextOffset ? BoundedText(payload + ResultTextOffset, length - ResultTextOffset) : std::string();
    // Success takes the login value the Transmitter received and marks the login result, without
    // changing the connect state.
    if (result == PERMISSION_TYPE_OK)
    {
        m_connectParameters.loginValue = GetLoginValueReceived();
        m_loginResultReceived = true;
        m_command31Text = text;
        return;
    }
    if (result == ResultVersionFailed)
    {
        m_versionRefused = true;
        m_denyReason = ResultVersionFailed;
    }
    else if (result == ResultWithMessage)
    {
        m_resultMessage = text;
        m_denyReason = DenyReasonWithMessage;
    }
    else
        m_denyReason = result;
    // Every result other than OK ends the login as denied.
    m_connectState = CS_DENIED;
}
}
