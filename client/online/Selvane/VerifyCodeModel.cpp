/*
 * Runs the verify-code exchange. VerifyTransceiver is a Transmitter that connects to one verify
 * server, copies the picture and result commands it receives into fixed buffers, and records its
 * progress in its verify state. VerifyCodeModel drives it from Process, one state step per call:
 * it picks one of the first two configured servers, connects with a fresh transceiver, then takes
 * the picture and later the result into its own buffers. SubmitAnswer sends the account and code
 * over the live connection, or restarts the model when there is none.
 */
#include "Selvane/VerifyCodeModel.h"

#include "Orrin/Serialization.h"
#include "Orrin/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace Selvane
{
namespace
{
constexpr std::uint8_t CommandPicture = 11;
constexpr std::uint8_t CommandResult = 12;
constexpr std::uint8_t CommandRefusal = 13;
// CommandAnswer is only ever sent; CommandPicture is only ever matched against what arrives.
constexpr std::uint8_t CommandAnswer = 11;

// Both lines are written under the trace mutex, so another writer cannot come between them.
void TraceShortCommand(std::uint8_t type, std::uint16_t length)
{
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", "Selvane::VerifyTransceiver::OnCommand", "Command too short");
    Orrin::Trace::WriteInfo("  commandType: %u, length: %u", type, length);
}
}

VerifyTransceiver::VerifyTransceiver(VlLegacy::Clock clock) : Transmitter(std::move(clock))
{}

VerifyTransceiver::~VerifyTransceiver() = default;

// VT_CONNECTING is set before the attempt. Any result other than CR_DONE leaves VT_CONNECT_FAILED
// and returns false.
bool VerifyTransceiver::Connect(const std::string& address, std::uint16_t port)
{
    m_verifyState = VT_CONNECTING;
    SetAddress(address, port);
    VlLegacy::ConnectRecord record;
    record.transform = true;
    record.protocolVersion = 1;
    record.bufferCount = 30;
    record.connectTimeout = 3000;
    if (Transmitter::Connect(record) == VlLegacy::CR_DONE)
        return true;
    m_verifyState = VT_CONNECT_FAILED;
    return false;
}

// Nothing is sent unless the transmitter is connected. The account is cut to AccountLimit bytes
// and the rest stays zero; the code is stored little-endian at byte 20. For example, account abc
// and code 0x01020304 give a, b, c in bytes 0 to 2 and 04 03 02 01 in bytes 20 to 23.
void VerifyTransceiver::SendAnswer(const std::string& account, std::uint32_t verifyCode)
{
    if (GetState() != VlLegacy::TS_CONNECTED)
        return;
    std::array<unsigned char, AnswerSize> answer{};
    const std::size_t length = std::min(account.size(), AccountLimit);
    std::copy_n(account.begin(), length, answer.begin());
    Orrin::Detail::StoreLittleEndian(answer.data() + 20, verifyCode);
    SendRawData(CommandAnswer, answer.data(), static_cast<std::uint32_t>(answer.size()));
}

void VerifyTransceiver::OnDisconnect()
{
    // The result closes the connection itself: it stays the outcome.
    if (m_verifyState != VT_RESULT)
        m_verifyState = VT_DISCONNECTED;
}

// A picture or result shorter than its buffer is traced and ignored, leaving the verify state
// unchanged. A result disconnects at once, a refusal only sets the state, and every type, unknown
// ones included, returns true.
bool VerifyTransceiver::OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length)
{
    switch (type)
    {
    case CommandPicture:
        if (length < PictureSize)
        {
            TraceShortCommand(type, length);
            break;
        }
        std::copy_n(payload, PictureSize, m_picture.begin());
        m_verifyState = VT_PICTURE;
        break;
    case CommandResult:
        if (length < ResultSize)
        {
            TraceShortCommand(type, length);
            break;
        }
        std::copy_n(payload, ResultSize, m_result.begin());
        m_verifyState = VT_RESULT;
        Disconnect();
        break;
    case CommandRefusal:
        m_verifyState = VT_REFUSED;
        break;
    default:
        break;
    }
    return true;
}

// Servers beyond the capacity of m_servers are ignored, and the picker draws from std::rand.
VerifyCodeModel::VerifyCodeModel(
    VerifyCodeModelCallbacks* callbacks, const std::vector<Server>& servers, VlLegacy::Clock clock)
    : m_clock(std::move(clock)), m_callbacks(callbacks), m_picker([] { return std::rand(); })
{
    for (const Server& server : servers)
    {
        if (m_serverCount == m_servers.size())
            break;
        m_servers[m_serverCount++] = Entry{server.address, server.port, false};
    }
    FreshTransceiver();
}

void VerifyCodeModel::FreshTransceiver()
{
    m_transceiver = std::make_shared<VerifyTransceiver>(m_clock);
}

// The transceiver is not replaced here; callers pair Reset with FreshTransceiver.
void VerifyCodeModel::Reset()
{
    ORRIN_CHECK_SEQUENCE(m_stepper);
    m_connected = false;
    for (Entry& entry : m_servers)
        entry.failed = false;
    m_state = VM_START;
    m_picture.fill(0);
    m_result.fill(0);
}

// Without a live connection the answer is not sent. The model restarts from VM_START with every
// server failure cleared and returns false.
bool VerifyCodeModel::SubmitAnswer(const std::string& account, std::uint32_t verifyCode)
{
    ORRIN_CHECK_SEQUENCE(m_stepper);
    if (m_transceiver->GetState() == VlLegacy::TS_CONNECTED)
    {
        m_transceiver->SendAnswer(account, verifyCode);
        return true;
    }
    FreshTransceiver();
    Reset();
    return false;
}

void VerifyCodeModel::Process()
{
    ORRIN_CHECK_SEQUENCE(m_stepper);
    // The transceiver is stepped only after a successful connect; its verify state is read on
    // every call.
    if (m_connected)
        m_transceiver->MainProcess();
    const std::int32_t transceiverState = m_transceiver->GetVerifyState();
    switch (m_state)
    {
    case VM_START:
        m_state = VM_CONNECT;
        break;
    case VM_CONNECT:
    {
        if (m_serverCount == 0)
        {
            m_callbacks->OnConnectFailed();
            m_state = VM_NO_SERVER;
            break;
        }
        // Only the first two server slots are ever chosen. A draw of 7 gives slot 1; with one
        // server, or with slot 1 failed, it moves to slot 0; if that slot is missing or failed
        // too, no server is left.
        std::size_t index = static_cast<std::size_t>(m_picker()) % 2;
        if (index >= m_serverCount || m_servers[index].failed)
            index = 1 - index;
        if (index >= m_serverCount || m_servers[index].failed)
        {
            m_callbacks->OnConnectFailed();
            m_state = VM_NO_SERVER;
            break;
        }
        FreshTransceiver();
        const Entry& entry = m_servers[index];
        if (m_transceiver->Connect(entry.address, static_cast<std::uint16_t>(entry.port)))
        {
            m_state = VM_WAIT_PICTURE;
            m_connected = true;
        }
        else
            m_servers[index].failed = true;
        // A failed connect marks its slot and stays in VM_CONNECT, so the next call tries the
        // other slot.
        break;
    }
    case VM_WAIT_PICTURE:
        if (transceiverState == VerifyTransceiver::VT_PICTURE)
        {
            m_picture = m_transceiver->GetPicture();
            m_state = VM_PICTURE;
        }
        else if (transceiverState == VerifyTransceiver::VT_DISCONNECTED ||
                 transceiverState == VerifyTransceiver::VT_REFUSED)
            m_state = VM_DROPPED;
        break;
    // Each pass through VM_NO_SERVER calls OnConnectFailed once, then starts over with failures
    // cleared on the following calls.
    case VM_NO_SERVER:
        FreshTransceiver();
        Reset();
        break;
    case VM_PICTURE:
        if (transceiverState == VerifyTransceiver::VT_RESULT)
        {
            m_result = m_transceiver->GetResult();
            m_state = VM_RESULT;
        }
        else if (transceiverState == VerifyTransceiver::VT_REFUSED)
            m_state = VM_REFUSED;
        else if (transceiverState == VerifyTransceiver::VT_DISCONNECTED)
            m_state = VM_DROPPED;
        break;
    // A refusal returns to VM_START without clearing server failures.
    case VM_REFUSED:
        m_state = VM_START;
        break;
    // VM_RESULT and VM_DROPPED stay as they are until Reset or a failed SubmitAnswer restarts the
    // model.
    default:
        break;
    }
}
}
