#pragma once

#include "Orrin/ThreadCheck.h"
#include "Vl2/Command.h"
#include "Vl2/DiagnosticInfo.h"
#include "VlLegacy/Clock.h"
#include "VlLegacy/Connector.h"
#include "VlLegacy/LoginRecord.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace VlLegacy
{
enum TransmitterState : std::int32_t
{
    TS_IDLE = 0,           // no connection
    TS_WAIT_ANSWER = 1,    // hello queued, waiting for the answer
    TS_PRE_LOGIN = 2,      // optional exchange between answer and confirm
    TS_CONFIRM = 3,        // the confirm is due
    TS_CONNECTED = 4,      // logged in; frames are exchanged
    TS_RECONNECT_WAIT = 5, // waiting for the next reconnect attempt
    TS_TIMED_OUT = 6,      // a deadline passed
    TS_CLOSING = 7,        // flush and end sending
    TS_CLOSED = 8,         // waiting for the server's close, then release
};

// What Transmitter::Connect takes.
struct ConnectRecord
{
    bool transform = true;
    std::uint16_t protocolVersion = 0;
    std::int32_t bufferCount = 0;
    std::uint32_t connectTimeout = 0; // milliseconds; 0 waits as long as the system does
    bool quiet = false;               // connect failures traced at Verbose, not Info
};

// The polled connection state machine under every platform connection: opens
// the TCP connection, exchanges the login record (hello, answer, confirm),
// keeps the connection alive and watches it for silence, hands every other
// frame to its subclass, closes gracefully and, when the subclass allows,
// reconnects. The owner calls MainProcess again and again from one thread;
// nothing runs on its own. Frames may be queued from other threads.
class Transmitter
{
public:
    static constexpr std::uint64_t KeepAliveInterval = 5000;
    static constexpr std::uint64_t AnswerTimeout = 60000;
    static constexpr std::uint64_t InactivityLimit = 120000;
    // A graceful close waits this long for the server's side, then closes.
    static constexpr std::uint64_t CloseTimeout = 5000;

    explicit Transmitter(Clock clock = DefaultClock());
    virtual ~Transmitter();

    Transmitter(const Transmitter&) = delete;
    Transmitter& operator=(const Transmitter&) = delete;

    // In states 1 to 4 starts a graceful close.
    virtual void Disconnect();
    // One step: read, act on the state, flush, check the timers.
    virtual void MainProcess();

    // The host text is kept to 255 bytes.
    void SetAddress(const std::string& host, std::uint16_t port);
    ConnectorResult ConnectWith(bool transform, std::uint16_t protocolVersion, bool nonBlocking,
        std::int32_t bufferCount, std::uint32_t connectTimeout);
    // CR_DONE connected and hello queued; CR_REFUSED failed.
    ConnectorResult Connect(const ConnectRecord& record);

    // Queues a command as one frame, in state 4 only; failures are traced.
    void SendCommand(const Vl2::Command& command);
    // In state 4 queues one frame; otherwise CR_REFUSED.
    ConnectorResult SendRawData(std::uint8_t type, const void* data, std::uint32_t length);
    // Appends the tick count to the record and sends it as frame 8.
    void SendDiagnostic(Vl2::DiagnosticInfo& info);
    // CR_DONE, CR_NOTHING_NOW (would block, flow control, a transient error)
    // or CR_REFUSED, which closes the connection.
    ConnectorResult ForceFlushData(bool force);

    std::int32_t GetState() const { return m_state; }
    const LoginRecord& GetLoginRecord() const { return m_loginRecord; }
    std::uint32_t GetLoginValueReceived() const { return m_loginValueReceived; }
    std::uint16_t GetProtocolVersion() const { return m_protocolVersion; }
    std::int64_t GetKeepAliveDrift() const { return m_keepAliveDrift; }
    const std::string& GetHost() const { return m_host; }
    std::uint16_t GetPort() const { return m_port; }
    Connector& GetConnector() { return m_connector; }

    void SetReceivePacketsPerStep(std::int32_t count) { m_receivePacketsPerStep = count; }
    void SetKeepAliveDisabled(bool disabled) { m_keepAliveDisabled = disabled; }
    void SetReconnectInterval(std::uint64_t milliseconds) { m_reconnectInterval = milliseconds; }

protected:
    virtual void StatusProcess();
    virtual void OnBeforeConnect() {}
    virtual void OnSocketConnected() = 0;
    virtual void KeepAlivePulse();
    virtual void OnTimeout();
    virtual void OnReady() {}
    virtual void OnSocketError() {}
    // The answer granted access.
    virtual void OnConnect() = 0;
    // The socket was released.
    virtual void OnDisconnect() = 0;
    virtual void OnReconnected() {}
    virtual void OnSendBlocked() {}
    virtual void OnAccessDenied(std::uint8_t permissionType) = 0;
    // Every other frame in state 4; the payload is followed by a 0 byte.
    // False closes the connection.
    virtual bool OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length) = 0;
    virtual bool NeedsPreLogin() { return false; }
    // The frame's length field followed by its payload: CR_DONE done,
    // CR_CONNECTION_LOST failed, anything else goes on.
    virtual ConnectorResult OnPreLoginFrame(std::uint8_t type, const unsigned char* lengthAndPayload);
    virtual bool NeedsConfirm() { return true; }
    virtual bool CanConfirm() { return true; }
    virtual bool IsReconnectEnabled() { return false; }
    virtual void OnDiagnostic(const Vl2::DiagnosticInfo&) {}

    // Subclasses fill the credentials before connecting and read the answer.
    LoginRecord m_loginRecord;

private:
    // A frame from the connector into m_frame; false when there is none.
    bool ReadFrame();
    void LoseConnection();
    void TimerCheck();
    void HandleAnswer();
    bool HandleConnectedFrame();
    std::uint16_t FrameLength() const;
    const unsigned char* FramePayload() const { return m_frame.data() + FrameHeaderSize; }

    const Clock m_clock;
    std::uint64_t m_now;
    std::uint32_t m_loginValueReceived = 0;
    // read by threads that queue commands
    std::atomic<std::int32_t> m_state = TS_IDLE;
    Connector m_connector;
    std::string m_host;
    std::uint16_t m_port = 0;
    bool m_deadlineArmed = false;
    std::uint64_t m_deadline = 0;
    std::uint64_t m_lastKeepAlive;
    std::uint64_t m_lastReconnectAttempt;
    std::uint64_t m_reconnectInterval = 0;
    bool m_shutdownPending = false;
    std::uint64_t m_closeDeadline = 0;
    bool m_transform = false;
    // the last connect's time-out, which reconnects keep too, so that none
    // blocks its stepping thread without a bound
    std::uint32_t m_connectTimeout = 0;
    FrameBuffer m_frame{};
    std::int32_t m_receivePacketsPerStep = 1;
    std::uint16_t m_protocolVersion = 0xFFFF;
    std::uint64_t m_connectTick = 0;
    std::uint64_t m_keepAliveCount = 0;
    std::int64_t m_keepAliveDrift = 0;
    bool m_keepAliveDisabled = false;
    ORRIN_SEQUENCE_CHECKER(m_stepper);
};
}
