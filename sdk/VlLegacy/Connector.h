#pragma once

#include "Orrin/SpinMutex.h"
#include "Orrin/ThreadCheck.h"
#include "VlLegacy/Clock.h"
#include "VlLegacy/FrameFormat.h"
#include "VlLegacy/SocketBufferPool.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct sockaddr_in;

namespace VlLegacy
{
// Result codes of the connector's operations.
enum ConnectorResult : std::uint32_t
{
    CR_DONE = 2,
    CR_REFUSED = 3,          // refused, nothing to hand out, or the server closed (by operation)
    CR_NOTHING_NOW = 4,      // no data, would block, not connected
    CR_SETUP_FAILED = 5,     // the socket could not be set up
    CR_SOCKET_ERROR = 7,     // any other socket error
    CR_FLOW_BLOCKED = 8,     // sending stopped by flow control
    CR_TRANSIENT_ERROR = 10, // a transient socket error, still within its tolerance
    CR_CONNECTION_LOST = 11, // connection lost or failed, a transient error outlasted its tolerance,
                             // or the peer broke the framing
    CR_PEER_CLOSED = 12,     // no complete frame left and the server has closed
};

// Room for one frame and the 0 byte written after it.
using FrameBuffer = std::array<unsigned char, MaxFrameSize + 1>;

// The TCP end of one platform connection. It has no thread: its owner polls
// it, and every operation except Start returns at once. Outgoing frames are
// queued in pooled buffers and sent when the owner flushes; incoming bytes are
// read into pooled buffers and handed out one whole frame at a time.
//
// Queueing, flushing, receiving and handing out frames run under the
// connection lock, so another thread may queue frames.
class Connector
{
public:
    explicit Connector(Clock clock = DefaultClock());
    virtual ~Connector();

    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // Closes the socket without giving the queued buffers back: CR_DONE, or
    // CR_REFUSED when the close failed.
    virtual ConnectorResult Close();

    // Connects, blocking for at most connectTimeout milliseconds (0: as long
    // as the system takes): CR_DONE connected; CR_REFUSED the host did not
    // resolve; CR_SETUP_FAILED the socket could not be set up;
    // CR_CONNECTION_LOST the connect failed or timed out. The pool is made by
    // the first call with max(bufferCount, 1) x 10 buffers.
    ConnectorResult Start(const std::string& host, std::uint16_t port, std::int32_t bufferCount, bool transform,
        std::uint32_t connectTimeout, bool quiet);

    // Queues one frame, sends nothing: CR_DONE queued; CR_REFUSED (type 0
    // with no payload, a payload above 2560 bytes, no free buffer).
    ConnectorResult SendData(std::uint8_t type, const void* data, std::uint32_t length);
    // Sends queued frames: CR_DONE all sent; CR_NOTHING_NOW not connected or
    // the socket is full; CR_FLOW_BLOCKED; CR_REFUSED, CR_SOCKET_ERROR,
    // CR_TRANSIENT_ERROR, CR_CONNECTION_LOST errors.
    ConnectorResult FlushData(bool force);
    // Reads what the socket holds: CR_NOTHING_NOW read (or nothing there);
    // CR_REFUSED the server closed; CR_SOCKET_ERROR, CR_TRANSIENT_ERROR,
    // CR_CONNECTION_LOST errors. A frame length above 2560 is a protocol
    // error: traced, CR_CONNECTION_LOST, and the connection is done.
    ConnectorResult ReceivePacket();
    // Copies the next whole frame, then a 0 byte, to the destination: CR_DONE
    // a frame; CR_REFUSED none yet; CR_PEER_CLOSED none left and the server
    // closed; CR_CONNECTION_LOST the framing is broken.
    ConnectorResult GetFrame(FrameBuffer& destination);
    // Ends the sending direction.
    bool Shutdown();
    // Closes the socket and gives every queued buffer back. Always CR_DONE.
    ConnectorResult CloseSocket();

    // While a socket is attached: sets flow control and the bytes allowed per
    // 1000 ms interval, and starts a new interval.
    bool SetFlowControl(bool enabled, std::int32_t allowance);
    // Starts a new interval when more than 1000 ms passed since the last one.
    void ResetFlowWindow(std::uint64_t now);

    // CR_TRANSIENT_ERROR while a run of transient errors is younger than
    // 10000 ms, then CR_CONNECTION_LOST.
    ConnectorResult CheckTransientError();

    bool IsConnected() const;
    bool IsPeerClosed() const;

    // For the stepping thread's wait. The socket worth watching for bytes, or
    // -1 while a read now would take nothing: not connected, closed by the
    // server, broken framing, or no free buffer for what arrives.
    int GetReadableSocket() const;
    // Whether a whole frame waits to be handed out.
    bool HasWholeFrame() const;
    // Frames handed out by GetFrame so far.
    std::uint64_t GetFramesHandedOut() const;
    int GetLastSocketError() const;
    const SocketBufferPool* GetBufferPool() const { return m_pool.get(); }

private:
    int NewConnect(int socket, const sockaddr_in& address, std::uint32_t connectTimeout);
    bool AttachSocket(int socket);
    ConnectorResult FindAvailableBuffer(std::uint32_t length);
    void ReleaseLists();
    void ClearRecord();
    ConnectorResult ReadIntoBuffers();
    bool MoveCutOffFrame(SocketBuffer& full, SocketBuffer& next);
    ConnectorResult ProtocolError(const char* operation, std::uint32_t length);
    // CheckTransientError, for a caller that holds m_mutex.
    ConnectorResult TransientError();
    // A send or receive that failed with the error, under m_mutex: the error
    // is kept, and sorted into its result and trace.
    ConnectorResult FailedTransfer(bool sending, int error);

    const Clock m_clock;
    int m_socket = -1;
    std::unique_ptr<SocketBufferPool> m_pool;

    // the connection record, guarded by m_mutex: taken for every frame, held
    // for a copy or a non-blocking system call; the functions above that use
    // the record without taking it are called under it
    mutable Orrin::CheckedLock<Orrin::SpinMutex> m_mutex;
    SocketBuffer* m_sendFirst = nullptr;
    SocketBuffer* m_sendLast = nullptr;
    SocketBuffer* m_receiveFirst = nullptr;
    SocketBuffer* m_receiveLast = nullptr;
    int m_attachedSocket = -1;
    std::int32_t m_intervalBytes = 0;
    std::int32_t m_intervalAllowance = 0;
    bool m_flowControl = true;
    std::uint64_t m_intervalStart = 0;
    std::uint64_t m_firstTransientError = 0;
    bool m_transientErrorSeen = false;
    int m_lastSocketError = 0;
    bool m_peerClosed = false;
    bool m_protocolError = false;
    // The last read found no free buffer; a frame handed out frees one.
    bool m_receiveStarved = false;
    std::uint64_t m_framesHandedOut = 0;
    // Bytes read from the socket, not yet in a receive buffer: one read takes
    // what the socket holds, where reading into the buffers themselves would
    // take one system call per buffer.
    std::unique_ptr<unsigned char[]> m_staging;
    std::uint32_t m_stagedBegin = 0;
    std::uint32_t m_stagedEnd = 0;

    bool m_transform = false;
    bool m_connected = false;
};
}
