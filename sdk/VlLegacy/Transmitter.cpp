/*
 * Drives one server connection through numbered states, one step per MainProcess call. Connect
 * starts the connector and queues the hello. StatusProcess reads frames and moves through the
 * answer, an optional pre-login exchange, the confirm and connected traffic, while TimerCheck
 * sends keep-alives and watches the answer and inactivity deadlines. Closing takes two states:
 * CLOSING flushes and shuts down sending, and CLOSED waits for the server's close or the close
 * deadline, then releases the socket and, if the subclass allows, enters the reconnect wait.
 * m_loginRecord carries the credentials out and the server's answer back.
 */
#include "VlLegacy/Transmitter.h"

#include "Orrin/Exception.h"
#include "Orrin/Serialization.h"
#include "Orrin/Thread.h"
#include "Orrin/Trace.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace VlLegacy
{
namespace
{
constexpr std::uint8_t FrameLogin = 1; // hello and answer
constexpr std::uint8_t FrameKeepAlive = 2;
constexpr std::uint8_t FrameConfirm = 4; // the client's confirm, the server's LOGOUT
constexpr std::uint8_t FrameDiagnostic = 8;
constexpr std::uint8_t PermissionOk = 1;
constexpr std::uint8_t PermissionUnknownUser = 2;
// Reconnects started from the reconnect wait ask the connector for this many buffers, whatever the
// first connect used.
constexpr std::int32_t ReconnectBufferCount = 30;
constexpr std::size_t MaxHostLength = 255;

constexpr const char* StatusProcessName = "VlLegacy::Transmitter::StatusProcess";
}

Transmitter::Transmitter(Clock clock)
    : m_clock(std::move(clock)), m_now(m_clock()), m_connector(m_clock), m_lastKeepAlive(m_now),
      m_lastReconnectAttempt(m_now)
{}

Transmitter::~Transmitter()
{
    // the last frame may have been an answer with the password in it
    std::fill(m_frame.begin(), m_frame.end(), 0);
}

void Transmitter::SetAddress(const std::string& host, std::uint16_t port)
{
    m_host = host.substr(0, MaxHostLength);
    m_port = port;
}

ConnectorResult Transmitter::ConnectWith(bool transform, std::uint16_t protocolVersion, bool nonBlocking,
    std::int32_t bufferCount, std::uint32_t connectTimeout)
{
    // The flag is only traced; it reaches neither the record nor the connector.
    if (!nonBlocking)
        Orrin::Trace::WriteWarning("bNonBlock do not use!");
    return Connect(ConnectRecord{transform, protocolVersion, bufferCount, connectTimeout, false});
}

ConnectorResult Transmitter::Connect(const ConnectRecord& record)
{
    m_now = m_clock();
    m_protocolVersion = record.protocolVersion;
    m_transform = record.transform;
    m_connectTimeout = record.connectTimeout;
    m_lastReconnectAttempt = m_now;
    OnBeforeConnect();

    if (m_connector.Start(m_host, m_port, record.bufferCount, record.transform, record.connectTimeout, record.quiet) !=
        CR_DONE)
    {
        // Without reconnects the state stays as it was, so a failed first connect leaves the
        // machine idle.
        if (IsReconnectEnabled())
            m_state = TS_RECONNECT_WAIT;
        std::lock_guard lock(Orrin::Trace::GetMutex());
        if (record.quiet)
        {
            Orrin::Trace::WriteVerbose(
                "VERBOSE: %s - %s", "VlLegacy::Transmitter::Connect", "Connect to remote server failed");
            Orrin::Trace::WriteVerbose("  ip: %s, port: %u", m_host, m_port);
        }
        else
        {
            Orrin::Trace::WriteInfo(
                "INFO: %s - %s", "VlLegacy::Transmitter::Connect", "Connect to remote server failed");
            Orrin::Trace::WriteInfo("  ip: %s, port: %u", m_host, m_port);
        }
        return CR_REFUSED;
    }

    OnSocketConnected();
    m_loginRecord.SetMarker(LoginRecord::Marker);
    // Version 0 leaves the result byte as the subclass set it; any other version goes in as its
    // low 8 bits, so 0x0102 becomes 2.
    if (m_protocolVersion != 0)
        m_loginRecord.SetResult(static_cast<std::uint8_t>(m_protocolVersion));
    if (m_connector.SendData(FrameLogin, m_loginRecord.GetBytes(), LoginRecord::Size) != CR_DONE)
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning(
                "WARNING: %s - %s", "VlLegacy::Transmitter::Connect", "Send login information failed");
            Orrin::Trace::WriteInfo("  ip: %s, port: %u", m_host, m_port);
        }
        m_state = TS_CLOSING;
        return CR_REFUSED;
    }

    // The answer must arrive within AnswerTimeout, 60000 ms, or TimerCheck times the connection
    // out; m_connectTick is read fresh because the keep-alive drift counts from it.
    m_deadline = m_now + AnswerTimeout;
    m_deadlineArmed = true;
    m_shutdownPending = false;
    m_lastKeepAlive = m_now;
    m_state = TS_WAIT_ANSWER;
    m_connectTick = m_clock();
    m_keepAliveCount = 0;
    return CR_DONE;
}

void Transmitter::Disconnect()
{
    const std::int32_t state = m_state;
    // Only states 1 to 4 hold a live login. The switch to CLOSING takes effect at the next
    // StatusProcess step, which flushes and shuts down sending.
    if (state >= TS_WAIT_ANSWER && state <= TS_CONNECTED)
    {
        m_state = TS_CLOSING;
        return;
    }
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", "VlLegacy::Transmitter::Disconnect", "Not connecting or connected");
    Orrin::Trace::WriteInfo("  State: %u", static_cast<std::uint32_t>(state));
}

void Transmitter::MainProcess()
{
    ORRIN_CHECK_SEQUENCE(m_stepper);
    const Orrin::ThreadActivityScope activity("VlLegacy::Transmitter::MainProcess");
    m_now = m_clock();
    if (m_state >= TS_WAIT_ANSWER)
    {
        const ConnectorResult received = m_connector.ReceivePacket();
        // A refused receive ends the wait for the server's close, so the CLOSED state releases the
        // socket at once instead of waiting for the close deadline.
        if (received == CR_REFUSED)
            m_shutdownPending = false;
        else if (received == CR_CONNECTION_LOST)
            LoseConnection();

        StatusProcess();
        if (m_state >= TS_WAIT_ANSWER && m_state <= TS_CLOSING)
            ForceFlushData(false);
    }
    if (m_state >= TS_WAIT_ANSWER && m_state <= TS_CONNECTED)
        TimerCheck();
}

void Transmitter::LoseConnection()
{
    // A loss while a shutdown is pending is the server closing as expected; any other loss is
    // reported as a socket error.
    if (m_shutdownPending)
        m_shutdownPending = false;
    else
        OnSocketError();
    m_state = TS_CLOSED;
}

void Transmitter::TimerCheck()
{
    // An expired deadline fires once and skips this step's keep-alive. The base OnTimeout sets
    // TIMED_OUT, the next step turns that into CLOSED, and the step after releases the socket
    // without the graceful shutdown of CLOSING.
    if (m_deadlineArmed && m_now >= m_deadline)
    {
        OnTimeout();
        m_deadlineArmed = false;
        return;
    }
    // m_lastKeepAlive moves on even when pulses are disabled or the send fails, so a pulse is
    // tried at most once per 5000 ms.
    if (m_now - m_lastKeepAlive >= KeepAliveInterval)
    {
        KeepAlivePulse();
        m_lastKeepAlive = m_now;
    }
    m_connector.ResetFlowWindow(m_now);
}

bool Transmitter::ReadFrame()
{
    switch (m_connector.GetFrame(m_frame))
    {
    case CR_DONE:
        break;
    case CR_PEER_CLOSED:
        m_state = TS_CLOSING;
        return false;
    default: // none yet; broken framing is lost at the next receive step
        return false;
    }
    // Server keep-alives are counted from the connect tick, and drift is the elapsed time minus
    // count times 5000 ms. For example, the third one arriving 15200 ms after connecting gives a
    // drift of 200.
    if (m_frame[0] == FrameKeepAlive)
    {
        ++m_keepAliveCount;
        m_keepAliveDrift = static_cast<std::int64_t>(m_clock() - m_connectTick) -
                           static_cast<std::int64_t>(m_keepAliveCount * KeepAliveInterval);
    }
    return true;
}

std::uint16_t Transmitter::FrameLength() const
{
    // Bytes 1 and 2, after the type byte, hold the payload length.
    return Orrin::Detail::LoadLittleEndian<std::uint16_t>(m_frame.data() + 1);
}

void Transmitter::StatusProcess()
{
    switch (m_state)
    {
    case TS_IDLE:
        return;

    case TS_WAIT_ANSWER:
        // A keep-alive while waiting is ignored; any frame type other than 1 is treated as an
        // unknown user with result 2.
        if (!ReadFrame() || m_frame[0] == FrameKeepAlive)
            return;
        if (m_frame[0] == FrameLogin)
            HandleAnswer();
        else
        {
            m_loginRecord.SetResult(PermissionUnknownUser);
            OnAccessDenied(PermissionUnknownUser);
            m_state = TS_CLOSING;
        }
        return;

    case TS_PRE_LOGIN:
        if (!NeedsPreLogin())
        {
            m_state = TS_CONFIRM;
            return;
        }
        // With no frame this step, the state waits for the next step; the hook gets the length
        // field followed by the payload.
        if (ReadFrame())
        {
            const ConnectorResult result = OnPreLoginFrame(m_frame[0], m_frame.data() + 1);
            if (result == CR_DONE)
                m_state = TS_CONFIRM;
            else if (result == CR_CONNECTION_LOST)
                m_state = TS_CLOSING;
        }
        return;

    case TS_CONFIRM:
        if (!NeedsConfirm())
        {
            m_state = TS_CONNECTED;
            OnReady();
            return;
        }
        // Until CanConfirm allows it, each step returns here and tries again. The confirm is a
        // copy, so m_loginRecord keeps the server's result byte, and the copy wipes itself when it
        // leaves scope.
        if (CanConfirm())
        {
            LoginRecord confirm = m_loginRecord;
            confirm.SetResult(PermissionOk);
            if (m_connector.SendData(FrameConfirm, confirm.GetBytes(), LoginRecord::Size) == CR_DONE)
            {
                m_state = TS_CONNECTED;
                OnReady();
            }
            else
            {
                Orrin::Trace::WriteWarning("WARNING: %s - %s", StatusProcessName, "Send ready command failed");
                m_state = TS_CLOSING;
            }
        }
        return;

    case TS_CONNECTED:
        // Reads at most m_receivePacketsPerStep frames, 1 by default. It stops early when no frame
        // is ready, when a handler returns false or when the state changes; a count of 0 or less
        // reads none.
        for (std::int32_t i = 0; i < m_receivePacketsPerStep && m_state == TS_CONNECTED; ++i)
            if (!ReadFrame() || !HandleConnectedFrame())
                break;
        return;

    case TS_RECONNECT_WAIT:
        // Connect resets m_lastReconnectAttempt on every try, so failed attempts are spaced more
        // than m_reconnectInterval apart. A reconnect reuses the last transform, version and
        // time-out but always asks for 30 buffers.
        if (!IsReconnectEnabled())
            m_state = TS_IDLE;
        else if (m_now - m_lastReconnectAttempt > m_reconnectInterval &&
                 Connect(ConnectRecord{
                     m_transform, m_protocolVersion, ReconnectBufferCount, m_connectTimeout, false}) == CR_DONE)
            OnReconnected();
        return;

    case TS_TIMED_OUT:
        m_state = TS_CLOSED;
        return;

    case TS_CLOSING:
        // The last flush is forced before sending is shut down; the CLOSED state then waits up to
        // CloseTimeout, 5000 ms, for the server to close its side.
        ForceFlushData(true);
        m_connector.Shutdown();
        m_shutdownPending = true;
        m_closeDeadline = m_now + CloseTimeout;
        m_state = TS_CLOSED;
        return;

    case TS_CLOSED:
        // The pending flag is cleared by a lost connection or a refused receive in MainProcess, or
        // here once the close deadline passes.
        if (m_shutdownPending)
        {
            if (m_now < m_closeDeadline)
                return;
            // a server that never closes must not strand its owner
            m_shutdownPending = false;
            Orrin::Trace::WriteWarning("WARNING: %s - %s", StatusProcessName, "Server did not close the connection");
        }
        m_connector.CloseSocket();
        // The state is set before OnDisconnect, so the hook already sees IDLE or RECONNECT_WAIT.
        m_state = IsReconnectEnabled() ? TS_RECONNECT_WAIT : TS_IDLE;
        OnDisconnect();
        return;
    }
}

void Transmitter::HandleAnswer()
{
    const std::uint16_t length = FrameLength();
    // A record shorter than 56 bytes cannot be copied whole, so the connection is closed rather
    // than reading past the payload.
    if (length < LoginRecord::Size)
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("WARNING: %s - %s", StatusProcessName, "Short login record");
            Orrin::Trace::WriteInfo("  length: %u", length);
        }
        m_state = TS_CLOSING;
        return;
    }
    m_loginRecord.Assign(FramePayload());
    // The frame held the server's copy of the record, which may include the password, so it is
    // wiped at once.
    std::fill(m_frame.begin(), m_frame.end(), 0);
    m_loginValueReceived = m_loginRecord.GetLoginValue();
    const std::uint8_t result = m_loginRecord.GetResult();
    // Byte 45 of the answer decides the outcome: 1 grants access and moves to the pre-login stage,
    // and any other value goes to OnAccessDenied unchanged and closes.
    if (result == PermissionOk)
    {
        OnConnect();
        m_state = TS_PRE_LOGIN;
    }
    else
    {
        OnAccessDenied(result);
        m_state = TS_CLOSING;
    }
}

bool Transmitter::HandleConnectedFrame()
{
    // Every frame, keep-alives included, pushes the inactivity deadline to 120000 ms from now.
    m_deadline = m_now + InactivityLimit;
    m_deadlineArmed = true;
    const std::uint8_t type = m_frame[0];
    const std::uint16_t length = FrameLength();
    switch (type)
    {
    case FrameKeepAlive:
        return true;

    case FrameConfirm: // LOGOUT
        // A short LOGOUT keeps the earlier record but still closes the connection.
        if (length >= LoginRecord::Size)
            m_loginRecord.Assign(FramePayload());
        else
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("WARNING: %s - %s", StatusProcessName, "Short login record");
            Orrin::Trace::WriteInfo("  length: %u", length);
        }
        std::fill(m_frame.begin(), m_frame.end(), 0);
        Orrin::Trace::WriteInfo("Receive LOGOUT command from server");
        m_state = TS_CLOSING;
        return false;

    case FrameDiagnostic:
    {
        Vl2::DiagnosticInfo info;
        // A diagnostic that fails to deserialise is traced and dropped, and the connection stays
        // open.
        try
        {
            Orrin::MemoryReader reader(FramePayload(), length);
            Deserialize(reader, info);
        }
        catch (const Orrin::Exception&)
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("WARNING: %s - %s", StatusProcessName, "Invalid diagnostic");
            Orrin::Trace::WriteInfo("  length: %u", length);
            return true;
        }
        // The local tick is appended on receipt, just as SendDiagnostic appends one on sending.
        info.ticks.push_back(static_cast<std::uint32_t>(m_clock()));
        OnDiagnostic(info);
        return true;
    }

    default:
        if (OnCommand(type, FramePayload(), length))
            return true;
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("WARNING: %s - %s", StatusProcessName, "Invalid command");
            Orrin::Trace::WriteInfo("  command: %u, length: %u", type, length);
        }
        m_state = TS_CLOSING;
        return false;
    }
}

ConnectorResult Transmitter::OnPreLoginFrame(std::uint8_t, const unsigned char*)
{
    return CR_DONE;
}

ConnectorResult Transmitter::ForceFlushData(bool force)
{
    // Transient errors and would-block both count as nothing sent for now. Any refusal or unknown
    // result moves straight to CLOSED, skipping the graceful close.
    switch (m_connector.FlushData(force))
    {
    case CR_DONE:
        return CR_DONE;
    case CR_NOTHING_NOW:
    case CR_TRANSIENT_ERROR:
        return CR_NOTHING_NOW;
    case CR_FLOW_BLOCKED:
        OnSendBlocked();
        return CR_NOTHING_NOW;
    case CR_REFUSED:
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "VlLegacy::Transmitter::ForceFlushData", "Send data after socket shutdown");
        m_state = TS_CLOSED;
        return CR_REFUSED;
    default:
        m_state = TS_CLOSED;
        return CR_REFUSED;
    }
}

void Transmitter::KeepAlivePulse()
{
    if (m_keepAliveDisabled)
        return;
    unsigned char tick[4];
    // The payload is the low 32 bits of the current tick, as 4 bytes little-endian.
    Orrin::Detail::StoreLittleEndian(tick, static_cast<std::uint32_t>(m_now));
    if (m_connector.SendData(FrameKeepAlive, tick, sizeof tick) != CR_DONE)
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "VlLegacy::Transmitter::KeepAlivePulse", "Send keep alive failed");
}

void Transmitter::OnTimeout()
{
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "VlLegacy::Transmitter::OnTimeout", "Connection timeout");
        // Only the user name is traced here, not the password.
        Orrin::Trace::WriteInfo("  userName: %s", m_loginRecord.GetUserName());
    }
    m_state = TS_TIMED_OUT;
}

void Transmitter::SendCommand(const Vl2::Command& command)
{
    // Starting from CR_REFUSED means a call outside state 4 traces as refused without trying a
    // send.
    std::uint32_t result = CR_REFUSED;
    if (m_state == TS_CONNECTED)
        result = m_connector.SendData(command.GetType(), command.GetContent(), command.GetContentLength());
    if (result == CR_DONE)
        return;
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", "VlLegacy::Transmitter::SendCommand", "SendData() failed");
    Orrin::Trace::WriteInfo("  cmdType: %u, result: %u", command.GetType(), result);
}

ConnectorResult Transmitter::SendRawData(std::uint8_t type, const void* data, std::uint32_t length)
{
    return m_state == TS_CONNECTED ? m_connector.SendData(type, data, length) : CR_REFUSED;
}

void Transmitter::SendDiagnostic(Vl2::DiagnosticInfo& info)
{
    info.ticks.push_back(static_cast<std::uint32_t>(m_clock()));
    Vl2::Command command(FrameDiagnostic);
    command.Write(info);
    SendCommand(command);
}
}
