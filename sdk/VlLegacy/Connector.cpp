/*
 * Runs one TCP connection of the legacy framed protocol; each frame is a type byte, a 16-bit
 * little-endian length and the payload. Start opens and configures the socket, connects (against a
 * time-out when one is given), switches it to non-blocking and attaches it. SendData appends
 * frames to a linked list of pool buffers, which FlushData sends under per-interval flow control.
 * ReceivePacket reads socket bytes through a staging area into a receive list, and GetFrame takes
 * whole frames off its head. The buffer lists, counters and error flags are used under m_mutex,
 * and socket errors are sorted into transient runs, tolerated for 10 seconds, and loss, shutdown
 * or other errors.
 */
#include "VlLegacy/Connector.h"

#include "Orrin/Serialization.h"
#include "Orrin/Trace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace VlLegacy
{
namespace
{
// Flow control lets about 30720 bytes go each 1000 ms interval. A run of transient errors lasting
// more than 10000 ms counts as a lost connection.
constexpr std::int32_t DefaultAllowance = 30720;
constexpr std::uint64_t FlowInterval = 1000;
constexpr std::uint64_t TransientTolerance = 10000;
constexpr int KernelBufferSize = 32767;
constexpr int SendTimeoutMs = 30000;
// Queued buffers handed to one send call.
constexpr std::size_t MaxBuffersPerSend = 64;
// A waiting connect looks at the clock this often.
constexpr std::uint64_t ConnectPollSlice = 10;
// A send buffer takes frames while fewer bytes than this were written into it;
// a fresh buffer takes any frame. A receive buffer holds one whole frame.
constexpr std::uint32_t SendRoom = MaxFramePayload;
constexpr std::uint32_t ReceiveRoom = MaxFrameSize;
// One read from the socket takes this much at most: what its kernel buffer
// (KernelBufferSize, which the system doubles) holds, give or take.
constexpr std::uint32_t StagingSize = 32768;

constexpr const char* StartName = "VlLegacy::Connector::Start";
constexpr const char* NewConnectName = "VlLegacy::Connector::NewConnect";
constexpr const char* ReceiveName = "VlLegacy::Connector::ReceivePacket";
constexpr const char* GetFrameName = "VlLegacy::Connector::GetFrame";
constexpr const char* FlushName = "VlLegacy::Connector::FlushData";

std::uint16_t FrameLengthAt(const unsigned char* header)
{
    // The length sits at bytes 1 and 2 of a header, right after the type byte.
    return Orrin::Detail::LoadLittleEndian<std::uint16_t>(header + 1);
}

// Copies a payload, transformed on the way when asked: one pass over the
// bytes, which the compiler vectorises, where a copy and then a transform in
// place would take two, the copy with a slow start for a short frame. The
// two ranges lie apart.
void CopyPayload(unsigned char* to, const unsigned char* from, std::uint32_t length, bool transform, std::uint8_t type)
{
    if (!transform)
    {
        if (length != 0)
            std::memcpy(to, from, length);
        return;
    }
    // Payload byte p becomes (type - p - key), taken as (type - key) - p.
    const auto base = static_cast<unsigned char>(type - PayloadTransformKey);
    for (std::uint32_t i = 0; i < length; ++i)
        to[i] = static_cast<unsigned char>(base - from[i]);
}

bool IsDottedText(const std::string& host)
{
    // Digits and dots go to inet_pton, and anything else, such as a name, goes to getaddrinfo. An
    // empty host counts as dotted, fails inet_pton and ends in CR_REFUSED.
    return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool SetNonBlocking(int socket)
{
    // Keeps the existing flags and adds O_NONBLOCK, returning false if either fcntl call fails.
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags != -1 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) != -1;
}

// How a failed send or receive is taken.
enum class ErrorClass
{
    Transient,  // within the transient tolerance
    WouldBlock, // nothing now
    Lost,       // the connection is gone
    Shutdown,   // the sending direction is closed
    Other,      // any other socket error
};

// The errors a send and a receive sort apart from ErrorClass::Other.
struct ErrorSort
{
    int error;
    ErrorClass send;
    ErrorClass receive;
};
// SortError searches these rows in order, so an errno with no row is Other in both directions. For
// example, EPIPE is Shutdown for a send but Lost for a receive, and EACCES is transient only for a
// send.
constexpr ErrorSort ErrorSorts[] = {
    {EACCES, ErrorClass::Transient, ErrorClass::Other},
    {EFAULT, ErrorClass::Transient, ErrorClass::Transient},
    {EINVAL, ErrorClass::Transient, ErrorClass::Transient},
    {EMSGSIZE, ErrorClass::Transient, ErrorClass::Transient},
    {ENOTCONN, ErrorClass::Transient, ErrorClass::Transient},
    {EHOSTUNREACH, ErrorClass::Transient, ErrorClass::Other},
    {EAGAIN, ErrorClass::WouldBlock, ErrorClass::WouldBlock},
    {EWOULDBLOCK, ErrorClass::WouldBlock, ErrorClass::WouldBlock}, // where it is not EAGAIN
    {ENOBUFS, ErrorClass::WouldBlock, ErrorClass::Other},
    {ENOTSOCK, ErrorClass::Lost, ErrorClass::Lost},
    {EBADF, ErrorClass::Lost, ErrorClass::Lost},
    {ENETDOWN, ErrorClass::Lost, ErrorClass::Lost},
    {ENETRESET, ErrorClass::Lost, ErrorClass::Lost},
    {ECONNABORTED, ErrorClass::Lost, ErrorClass::Lost},
    {ECONNRESET, ErrorClass::Lost, ErrorClass::Lost},
    {ETIMEDOUT, ErrorClass::Lost, ErrorClass::Lost},
    {EPIPE, ErrorClass::Shutdown, ErrorClass::Lost},
};

ErrorClass SortError(int error, bool sending)
{
    for (const ErrorSort& sort : ErrorSorts)
        if (sort.error == error)
            return sending ? sort.send : sort.receive;
    return ErrorClass::Other;
}
}

Connector::Connector(Clock clock) : m_clock(std::move(clock))
{
    // ClearRecord checks that the mutex is held, so even the constructor takes it.
    std::lock_guard lock(m_mutex);
    ClearRecord();
}

Connector::~Connector()
{
    if (m_socket != -1)
        ::close(m_socket);
}

ConnectorResult Connector::Close()
{
    if (m_socket == -1)
        return CR_DONE;
    // The descriptor is forgotten whether or not close succeeds, so it is never closed twice. A
    // failed close answers CR_REFUSED.
    const int result = ::close(m_socket);
    m_socket = -1;
    m_connected = false;
    return result == 0 ? CR_DONE : CR_REFUSED;
}

// Resets the per-connection state but leaves the pool, staging area, m_socket, m_transform and
// m_framesHandedOut alone. It empties the lists without returning their buffers, so callers run
// ReleaseLists first whenever buffers may be queued.
void Connector::ClearRecord()
{
    ORRIN_CHECK_HELD(m_mutex);
    m_sendFirst = m_sendLast = nullptr;
    m_receiveFirst = m_receiveLast = nullptr;
    m_attachedSocket = -1;
    m_intervalBytes = 0;
    m_intervalAllowance = DefaultAllowance;
    m_flowControl = true;
    m_intervalStart = 0;
    m_firstTransientError = 0;
    m_transientErrorSeen = false;
    m_lastSocketError = 0;
    m_peerClosed = false;
    m_protocolError = false;
    m_receiveStarved = false;
    m_stagedBegin = m_stagedEnd = 0;
}

void Connector::ReleaseLists()
{
    // Returns every queued send and receive buffer to the pool and discards the staged bytes. It
    // needs m_pool to exist whenever a list may hold buffers.
    ORRIN_CHECK_HELD(m_mutex);
    for (SocketBuffer* list : {m_sendFirst, m_receiveFirst})
    {
        while (list != nullptr)
        {
            SocketBuffer* next = list->next;
            m_pool->Release(list);
            list = next;
        }
    }
    m_sendFirst = m_sendLast = nullptr;
    m_receiveFirst = m_receiveLast = nullptr;
    m_stagedBegin = m_stagedEnd = 0;
}

ConnectorResult Connector::Start(const std::string& host, std::uint16_t port, std::int32_t bufferCount, bool transform,
    std::uint32_t connectTimeout, bool quiet)
{
    // A socket left open by an earlier Start is closed, along with its buffers, before the new one
    // is made.
    if (m_socket != -1)
        CloseSocket();
    {
        std::lock_guard lock(m_mutex);
        // a frame another thread queued after the last close belongs to no
        // connection: its buffer goes back rather than out of the pool for good
        if (m_pool)
            ReleaseLists();
        ClearRecord();
        m_transform = transform;
    }
    // The pool is sized once, at the first Start, with ten buffers per requested buffer and at
    // least 10; bufferCount 4 gives 40, and 0 or a negative count gives 10. Later Starts reuse it
    // whatever count they pass.
    if (!m_pool)
        m_pool = std::make_unique<SocketBufferPool>(std::max(bufferCount, 1) * 10);
    if (!m_staging)
        m_staging = std::make_unique<unsigned char[]>(StagingSize);

    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket == -1)
    {
        Orrin::Trace::WriteWarning("%s()-> socket() failed. ERROR=%d, HOST=%s, PORT=%d", StartName, errno, host, port);
        return CR_SETUP_FAILED;
    }
    // Stored at once, so Close on any later failure closes this socket.
    m_socket = socket;

    const int one = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    {
        Orrin::Trace::WriteWarning(
            "%s()-> setsockopt() SO_REUSEADDR failed. ERROR=%d, HOST=%s, PORT=%d", StartName, errno, host, port);
        Close();
        return CR_SETUP_FAILED;
    }
    struct Option
    {
        int level;
        int name;
        const void* value;
        socklen_t size;
        const char* failure;
    };
    const int kernelBuffer = KernelBufferSize;
    // 30000 ms becomes 30 seconds and 0 microseconds.
    const timeval sendTimeout{SendTimeoutMs / 1000, (SendTimeoutMs % 1000) * 1000};
    // The options are applied in order, and the first that fails closes the socket and returns
    // CR_SETUP_FAILED.
    const Option options[] = {
        {IPPROTO_TCP, TCP_NODELAY, &one, sizeof one, "%s()-> setsockopt TCP_NODELAY failed. ERROR=%d"},
        {SOL_SOCKET, SO_SNDBUF, &kernelBuffer, sizeof kernelBuffer, "%s()-> setsockopt SO_SNDBUF failed. ERROR=%d"},
        {SOL_SOCKET, SO_RCVBUF, &kernelBuffer, sizeof kernelBuffer, "%s()-> setsockopt SO_RCVBUF failed. ERROR=%d"},
        {SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout, "%s()-> setsockopt SO_SNDTIMEO failed. ERROR=%d"},
    };
    for (const Option& option : options)
    {
        if (setsockopt(socket, option.level, option.name, option.value, option.size) != 0)
        {
            Orrin::Trace::WriteWarning(option.failure, StartName, errno);
            Close();
            return CR_SETUP_FAILED;
        }
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bool resolved = false;
    // Starts as EINVAL, so a failed dotted parse, which sets no error of its own, is traced with
    // EINVAL.
    int resolveError = EINVAL;
    if (IsDottedText(host))
        resolved = inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
    else
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answer = nullptr;
        resolveError = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
        if (resolveError == 0 && answer != nullptr)
        {
            // Only the first IPv4 answer is used.
            address.sin_addr = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr;
            resolved = true;
        }
        if (answer != nullptr)
            freeaddrinfo(answer);
    }
    if (!resolved)
    {
        Orrin::Trace::WriteWarning(
            "%s()-> gethostbyname() failed. ERROR=%d, HOST=%s, PORT=%d", StartName, resolveError, host, port);
        Close();
        return CR_REFUSED;
    }

    if (NewConnect(socket, address, connectTimeout) != 1)
    {
        // NewConnect may already have closed the socket on its own failure. The connect failure is
        // traced only while the socket is still open, at verbose level when quiet is set.
        if (m_socket != -1)
        {
            const char* format = "%s()-> connect() failed. ERROR=%d, HOST=%s, PORT=%d";
            if (quiet)
                Orrin::Trace::WriteVerbose(format, StartName, m_lastSocketError, host, port);
            else
                Orrin::Trace::WriteInfo(format, StartName, m_lastSocketError, host, port);
        }
        Close();
        // Every connect failure, a time-out included, is reported as CR_CONNECTION_LOST.
        return CR_CONNECTION_LOST;
    }

    // Without a time-out the socket stayed blocking until this point; frames are read and written
    // only after it is non-blocking.
    if (!SetNonBlocking(socket))
    {
        Orrin::Trace::WriteWarning("%s()-> Func: ioctlsocket() failed, ERROR=%d", StartName, errno);
        Close();
        return CR_SETUP_FAILED;
    }

    AttachSocket(socket);
    m_connected = true;
    return CR_DONE;
}

// Returns 1 when connected and -1 otherwise, leaving the error in m_lastSocketError. A time-out of
// 0 means a blocking connect retried on EINTR. Otherwise a non-blocking connect is waited out with
// poll in slices of at most 10 ms, checked against m_clock so a test clock can end the wait.
int Connector::NewConnect(int socket, const sockaddr_in& address, std::uint32_t connectTimeout)
{
    const auto* target = reinterpret_cast<const sockaddr*>(&address);
    if (connectTimeout == 0)
    {
        int result;
        do
            result = ::connect(socket, target, sizeof address);
        while (result == -1 && errno == EINTR);
        m_lastSocketError = result == 0 ? 0 : errno;
        return result == 0 ? 1 : -1;
    }

    if (!SetNonBlocking(socket))
    {
        m_lastSocketError = errno;
        Orrin::Trace::WriteWarning("%s()-> Func: ioctlsocket() failed, ERROR=%d", NewConnectName, errno);
        Close();
        return -1;
    }
    if (::connect(socket, target, sizeof address) == 0)
        return 1;
    // An interrupted non-blocking connect keeps going in the background, so EINTR, like
    // EINPROGRESS, goes on to the wait.
    if (errno != EINPROGRESS && errno != EINTR)
    {
        m_lastSocketError = errno;
        return -1;
    }

    // Wait for the outcome against the clock, so a connect that hangs ends
    // at its time-out and never counts as connected.
    const std::uint64_t deadline = m_clock() + connectTimeout;
    for (;;)
    {
        const std::uint64_t now = m_clock();
        // For example, a 3000 ms time-out started at clock 1000 has deadline 4000. At 3995 the
        // poll waits 5 ms, and at 4000 the connect fails with ETIMEDOUT.
        if (now >= deadline)
        {
            m_lastSocketError = ETIMEDOUT;
            return -1;
        }
        pollfd entry{socket, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min(deadline - now, ConnectPollSlice)));
        if (ready == -1 && errno != EINTR)
        {
            m_lastSocketError = errno;
            return -1;
        }
        // A writable socket means the connect finished either way. SO_ERROR tells success (0)
        // apart from failure.
        if (ready > 0)
        {
            int pending = 0;
            socklen_t size = sizeof pending;
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
                pending = errno;
            m_lastSocketError = pending;
            return pending == 0 ? 1 : -1;
        }
    }
}

bool Connector::AttachSocket(int socket)
{
    std::lock_guard lock(m_mutex);
    // Attaching fails while another socket is attached. Otherwise any buffers are dropped, the
    // record is reset and a fresh flow interval opens at the current clock.
    if (m_attachedSocket != -1)
        return false;
    ReleaseLists();
    ClearRecord();
    m_attachedSocket = socket;
    m_flowControl = true;
    m_intervalStart = m_clock();
    m_intervalAllowance = DefaultAllowance;
    return true;
}

ConnectorResult Connector::SendData(std::uint8_t type, const void* data, std::uint32_t length)
{
    // Only a frame of type 0 with an empty payload is refused here; empty frames of other types
    // are queued.
    if (type == 0 && length == 0)
        return CR_REFUSED;
    // An oversize payload is refused before the connection's mutex is taken.
    if (length > MaxFramePayload)
    {
        std::lock_guard trace(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "VlLegacy::Connector::SendData", "Command length overflow");
        Orrin::Trace::WriteInfo("  cmdType: %u, length: %u", type, length);
        return CR_REFUSED;
    }

    std::lock_guard lock(m_mutex);
    // Refused when no pool exists yet (before the first Start) or no buffer can be had for the
    // frame.
    if (!m_pool || FindAvailableBuffer(length) != CR_DONE)
    {
        std::lock_guard trace(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "VlLegacy::Connector::SendData", "Out of socket buffers");
        Orrin::Trace::WriteInfo("  cmdType: %u", type);
        return CR_REFUSED;
    }
    SocketBuffer& buffer = *m_sendLast;
    unsigned char* frame = buffer.data + buffer.writePosition;
    frame[0] = type;
    Orrin::Detail::StoreLittleEndian(frame + 1, static_cast<std::uint16_t>(length));
    // The payload is transformed with this frame's own type as it is copied in.
    CopyPayload(frame + FrameHeaderSize, static_cast<const unsigned char*>(data), length, m_transform, type);
    buffer.writePosition += length + FrameHeaderSize;
    return CR_DONE;
}

ConnectorResult Connector::FindAvailableBuffer(std::uint32_t length)
{
    ORRIN_CHECK_HELD(m_mutex);
    // A frame stays in the last buffer while writePosition + length + header fits within SendRoom.
    // Otherwise a buffer from the pool is appended to the list, and the frame is written at its
    // start.
    if (m_sendLast == nullptr || m_sendLast->writePosition + length + FrameHeaderSize > SendRoom)
    {
        SocketBuffer* buffer = m_pool->Acquire();
        if (buffer == nullptr)
        {
            Orrin::Trace::WriteWarning("%s()-> No empty send buffer", "VlLegacy::Connector::FindAvailableBuffer");
            return CR_REFUSED;
        }
        if (m_sendLast == nullptr)
            m_sendFirst = buffer;
        else
            m_sendLast->next = buffer;
        m_sendLast = buffer;
    }
    return CR_DONE;
}

ConnectorResult Connector::FlushData(bool force)
{
    // While not connected, nothing is sent and queued frames stay where they are.
    if (!m_connected)
        return CR_NOTHING_NOW;
    std::lock_guard lock(m_mutex);
    // Each pass sends one gather list. The loop ends when the queue is empty, flow control holds
    // everything back, or a send is partial or fails.
    while (m_sendFirst != nullptr)
    {
        // One call takes as many queued buffers as flow control lets go: a
        // buffer goes while the interval's bytes before it do not exceed the
        // allowance.
        iovec parts[MaxBuffersPerSend];
        std::size_t count = 0;
        std::int64_t intervalBytes = m_intervalBytes;
        for (SocketBuffer* buffer = m_sendFirst; buffer != nullptr && count < MaxBuffersPerSend; buffer = buffer->next)
        {
            // The check is on the bytes before each buffer. With an allowance of 30720 and 30000
            // bytes already sent this interval, the next buffer still goes whatever its size, and
            // the ones after it wait. force ignores flow control.
            if (!force && m_flowControl && intervalBytes > m_intervalAllowance)
                break;
            parts[count++] = {buffer->data + buffer->readPosition, buffer->GetUnread()};
            intervalBytes += buffer->GetUnread();
        }
        // Flow is blocked only when not even the first queued buffer may go.
        if (count == 0)
            return CR_FLOW_BLOCKED;

        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        ssize_t sent;
        do
            sent = ::sendmsg(m_attachedSocket, &message, MSG_NOSIGNAL);
        while (sent == -1 && errno == EINTR);

        if (sent == -1)
            return FailedTransfer(true, errno);

        // The interval count grows by the bytes actually sent, not by the bytes offered.
        if (m_flowControl)
            m_intervalBytes += static_cast<std::int32_t>(sent);
        // Buffers sent whole go back to the pool; one sent in part keeps the rest.
        auto left = static_cast<std::uint32_t>(sent);
        for (std::size_t i = 0; i < count; ++i)
        {
            SocketBuffer* buffer = m_sendFirst;
            const std::uint32_t unsent = buffer->GetUnread();
            if (left < unsent)
            {
                buffer->readPosition += left;
                m_transientErrorSeen = false;
                return CR_NOTHING_NOW;
            }
            left -= unsent;
            m_sendFirst = buffer->next;
            m_pool->Release(buffer);
            // A buffer freed here ends any receive starvation, so GetReadableSocket lets the
            // socket be watched again.
            m_receiveStarved = false;
        }
    }
    // The queue is empty here, so the tail pointer is cleared as well.
    m_sendLast = nullptr;
    m_transientErrorSeen = false;
    return CR_DONE;
}

ConnectorResult Connector::CheckTransientError()
{
    std::lock_guard lock(m_mutex);
    return TransientError();
}

// The first transient error of a run starts its clock, and later ones in the run answer
// CR_CONNECTION_LOST once more than 10000 ms have passed. Errors at 0 and 10000 stay transient,
// while 0 and 10001 mean lost. A completed or would-block send ends the run.
ConnectorResult Connector::TransientError()
{
    ORRIN_CHECK_HELD(m_mutex);
    const std::uint64_t now = m_clock();
    if (!m_transientErrorSeen)
    {
        m_transientErrorSeen = true;
        m_firstTransientError = now;
        return CR_TRANSIENT_ERROR;
    }
    return now - m_firstTransientError > TransientTolerance ? CR_CONNECTION_LOST : CR_TRANSIENT_ERROR;
}

ConnectorResult Connector::ReceivePacket()
{
    // Once the peer has closed, every read answers CR_REFUSED without touching the socket.
    if (m_peerClosed)
        return CR_REFUSED;
    if (!m_connected)
        return CR_NOTHING_NOW;
    std::lock_guard lock(m_mutex);
    if (m_protocolError)
        return CR_CONNECTION_LOST;
    // Bytes read before, which no free buffer could take then, come first.
    if (m_stagedBegin != m_stagedEnd)
        return ReadIntoBuffers();

    pollfd entry{m_attachedSocket, POLLIN | POLLPRI, 0};
    // A zero time-out makes this only a check, never a wait.
    const int ready = ::poll(&entry, 1, 0);
    if (ready == 0 || (ready == -1 && errno == EINTR))
        return CR_NOTHING_NOW;
    if (ready == -1)
    {
        const int error = errno;
        m_lastSocketError = error;
        // These poll errors count toward the transient run, and any other error is a socket error.
        if (error == EFAULT || error == EINVAL || error == ENOMEM)
        {
            const ConnectorResult result = TransientError();
            if (result == CR_CONNECTION_LOST)
                Orrin::Trace::WriteWarning(
                    "%s()-> Func: select() failed, SOCKET=%d, ERROR=%d", ReceiveName, m_attachedSocket, error);
            return result;
        }
        Orrin::Trace::WriteWarning(
            "%s()-> Func: select() failed, SOCKET=%d, ERROR=%d", ReceiveName, m_attachedSocket, error);
        return CR_SOCKET_ERROR;
    }
    // POLLNVAL means the attached descriptor is not open.
    if (entry.revents & POLLNVAL)
        return CR_CONNECTION_LOST;
    // Urgent data is the one exceptional condition of a connected stream.
    if ((entry.revents & POLLPRI) && !(entry.revents & POLLIN))
    {
        Orrin::Trace::WriteWarning("%s()-> Occurs exception. SOCKET=%d", ReceiveName, m_attachedSocket);
        // Urgent data arriving without normal data counts as a transient error.
        return TransientError();
    }
    return ReadIntoBuffers();
}

ConnectorResult Connector::ReadIntoBuffers()
{
    // Moves socket bytes through the staging area into the receive list. It stops once the socket
    // is drained and staging is empty, when no buffer is free, or on an error or close. Staged
    // bytes survive a return for lack of buffers and are copied first on the next call.
    ORRIN_CHECK_HELD(m_mutex);
    // A read that got less than it asked for emptied the socket: asking again
    // would only hear that it would block.
    bool drained = false;
    for (;;)
    {
        // For example, a recv that returns 1000 of its 32768 bytes emptied the socket. Once those
        // 1000 bytes are in buffers, the call returns without another recv.
        if (drained && m_stagedBegin == m_stagedEnd)
            return CR_NOTHING_NOW;
        bool acquiredForEmptyList = false;
        if (m_receiveLast == nullptr)
        {
            SocketBuffer* buffer = m_pool->Acquire();
            if (buffer == nullptr)
            {
                Orrin::Trace::WriteWarning("%s()-> No empty receive buffer.", ReceiveName);
                m_receiveStarved = true;
                return CR_NOTHING_NOW;
            }
            m_receiveFirst = m_receiveLast = buffer;
            acquiredForEmptyList = true;
        }
        else if (m_receiveLast->writePosition >= ReceiveRoom)
        {
            SocketBuffer* buffer = m_pool->Acquire();
            if (buffer == nullptr)
            {
                Orrin::Trace::WriteWarning("%s()-> No empty receive buffer.", ReceiveName);
                m_receiveStarved = true;
                return CR_NOTHING_NOW;
            }
            if (!MoveCutOffFrame(*m_receiveLast, *buffer))
            {
                m_pool->Release(buffer);
                return CR_CONNECTION_LOST;
            }
            m_receiveLast->next = buffer;
            m_receiveLast = buffer;
        }

        SocketBuffer& buffer = *m_receiveLast;
        if (m_stagedBegin != m_stagedEnd)
        {
            // Copies as much as the buffer can take, and the rest stays staged. With 500 bytes of
            // room and 1200 staged, 500 are copied, and the next pass finds the buffer full and
            // moves on.
            const std::uint32_t taken = std::min(ReceiveRoom - buffer.writePosition, m_stagedEnd - m_stagedBegin);
            std::memcpy(buffer.data + buffer.writePosition, m_staging.get() + m_stagedBegin, taken);
            buffer.writePosition += taken;
            m_stagedBegin += taken;
            continue;
        }
        ssize_t received;
        do
            received = ::recv(m_attachedSocket, m_staging.get(), StagingSize, 0);
        while (received == -1 && errno == EINTR);
        if (received > 0)
        {
            m_stagedBegin = 0;
            m_stagedEnd = static_cast<std::uint32_t>(received);
            drained = m_stagedEnd < StagingSize;
            continue;
        }

        const int error = errno;
        // A buffer acquired in this pass for an empty list has received nothing, so it goes back,
        // and an empty list holds no empty buffers.
        if (acquiredForEmptyList)
        {
            m_pool->Release(&buffer);
            m_receiveFirst = m_receiveLast = nullptr;
        }
        // A zero-byte recv is the peer's orderly close. Frames already buffered can still be taken
        // with GetFrame.
        if (received == 0)
        {
            m_peerClosed = true;
            return CR_REFUSED;
        }
        return FailedTransfer(false, error);
    }
}

ConnectorResult Connector::FailedTransfer(bool sending, int error)
{
    // Records the error and sorts it. A transient error is traced only when its run turns into a
    // loss.
    ORRIN_CHECK_HELD(m_mutex);
    m_lastSocketError = error;
    const auto trace = [&] {
        if (sending)
            Orrin::Trace::WriteWarning("%s()-> Socket send() error code : %d\n", FlushName, error);
        else
            Orrin::Trace::WriteWarning(
                "%s()-> Func: recv() failed, SOCKET=%d, ERROR=%d", ReceiveName, m_attachedSocket, error);
    };
    switch (SortError(error, sending))
    {
    case ErrorClass::Transient:
    {
        const ConnectorResult result = TransientError();
        if (result == CR_CONNECTION_LOST)
            trace();
        return result;
    }
    case ErrorClass::WouldBlock:
        // a send that would block ends a run of transient errors; a receive
        // has read all there was
        if (sending)
            m_transientErrorSeen = false;
        return CR_NOTHING_NOW;
    case ErrorClass::Lost:
        trace();
        return CR_CONNECTION_LOST;
    case ErrorClass::Shutdown:
        trace();
        return CR_REFUSED;
    case ErrorClass::Other:
        break;
    }
    trace();
    return CR_SOCKET_ERROR;
}

bool Connector::MoveCutOffFrame(SocketBuffer& full, SocketBuffer& next)
{
    ORRIN_CHECK_HELD(m_mutex);
    // Walks whole frames from the read position. The first incomplete frame and everything after
    // it move to the start of next, and full ends just before it. For example, a whole 10-byte
    // frame followed by 4 bytes of the next frame moves those 4 bytes. A length over
    // MaxFramePayload is a protocol error instead.
    std::uint32_t position = full.readPosition;
    while (position + FrameHeaderSize <= full.writePosition)
    {
        const std::uint32_t length = FrameLengthAt(full.data + position);
        if (length > MaxFramePayload)
        {
            ProtocolError(ReceiveName, length);
            return false;
        }
        if (position + FrameHeaderSize + length > full.writePosition)
            break;
        position += FrameHeaderSize + length;
    }
    // When every frame in full is whole, cut is 0 and next stays empty.
    const std::uint32_t cut = full.writePosition - position;
    std::memcpy(next.data, full.data + position, cut);
    next.writePosition = cut;
    full.writePosition = position;
    return true;
}

ConnectorResult Connector::ProtocolError(const char* operation, std::uint32_t length)
{
    ORRIN_CHECK_HELD(m_mutex);
    // The flag persists: every later ReceivePacket and GetFrame call answers CR_CONNECTION_LOST.
    m_protocolError = true;
    Orrin::Trace::WriteWarning(
        "%s()-> Frame length overflow, SOCKET=%d, LENGTH=%u", operation, m_attachedSocket, length);
    return CR_CONNECTION_LOST;
}

ConnectorResult Connector::GetFrame(FrameBuffer& destination)
{
    // Copies the next whole frame, its header and then its restored payload, into destination and
    // puts a 0 byte after the payload. The destination must hold frameSize + 1 bytes.
    std::lock_guard lock(m_mutex);
    if (m_protocolError)
        return CR_CONNECTION_LOST;
    while (m_receiveFirst != nullptr)
    {
        SocketBuffer* buffer = m_receiveFirst;
        const std::uint32_t unread = buffer->GetUnread();
        if (unread < FrameHeaderSize)
        {
            // A head buffer holding part of a header waits for more bytes. An empty head is
            // skipped only when another buffer follows it.
            if (unread != 0 || buffer->next == nullptr)
                break;
            // emptied when its cut-off frame moved on
            m_receiveFirst = buffer->next;
            m_pool->Release(buffer);
            continue;
        }
        const unsigned char* frame = buffer->data + buffer->readPosition;
        const std::uint32_t length = FrameLengthAt(frame);
        if (length > MaxFramePayload)
            return ProtocolError(GetFrameName, length);
        const std::uint32_t frameSize = FrameHeaderSize + length;
        if (unread < frameSize)
            break;

        std::copy_n(frame, FrameHeaderSize, destination.data());
        CopyPayload(destination.data() + FrameHeaderSize, frame + FrameHeaderSize, length, m_transform, frame[0]);
        destination[frameSize] = 0;
        buffer->readPosition += frameSize;
        ++m_framesHandedOut;
        if (buffer->GetUnread() == 0)
        {
            m_receiveFirst = buffer->next;
            if (m_receiveFirst == nullptr)
                m_receiveLast = nullptr;
            m_pool->Release(buffer);
            m_receiveStarved = false;
        }
        return CR_DONE;
    }
    // A frame cut short by the server's close never completes.
    return m_peerClosed ? CR_PEER_CLOSED : CR_REFUSED;
}

bool Connector::Shutdown()
{
    std::lock_guard lock(m_mutex);
    // Closes only the sending direction of the attached socket, so reading goes on.
    if (::shutdown(m_attachedSocket, SHUT_WR) != 0)
    {
        Orrin::Trace::WriteWarning("%s()-> Func: shutdown() failed. ERROR=%d", "VlLegacy::Connector::Shutdown", errno);
        return false;
    }
    return true;
}

ConnectorResult Connector::CloseSocket()
{
    // m_connected is cleared first, so FlushData and ReceivePacket return early from now on.
    m_connected = false;
    Close();
    std::lock_guard lock(m_mutex);
    if (m_pool)
        ReleaseLists();
    m_attachedSocket = -1;
    return CR_DONE;
}

bool Connector::SetFlowControl(bool enabled, std::int32_t allowance)
{
    std::lock_guard lock(m_mutex);
    // Needs an attached socket, and starts a new interval with the new allowance.
    if (m_attachedSocket == -1)
        return false;
    m_flowControl = enabled;
    m_intervalAllowance = allowance;
    m_intervalBytes = 0;
    m_intervalStart = m_clock();
    return true;
}

void Connector::ResetFlowWindow(std::uint64_t now)
{
    std::lock_guard lock(m_mutex);
    // The caller supplies the time. An interval started at 5000 is kept at 6000 and reset at 6001.
    if (m_flowControl && now - m_intervalStart > FlowInterval)
    {
        m_intervalStart = now;
        m_intervalBytes = 0;
    }
}

bool Connector::IsConnected() const
{
    return m_connected;
}

bool Connector::IsPeerClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_peerClosed;
}

int Connector::GetLastSocketError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSocketError;
}

int Connector::GetReadableSocket() const
{
    std::lock_guard lock(m_mutex);
    // Returns -1 when watching the socket would not help: not connected, peer closed, a protocol
    // error, no free receive buffer, or staged bytes still waiting to be copied. ConnectionWait
    // skips a -1.
    if (!m_connected || m_peerClosed || m_protocolError || m_receiveStarved || m_stagedBegin != m_stagedEnd)
        return -1;
    return m_attachedSocket;
}

bool Connector::HasWholeFrame() const
{
    std::lock_guard lock(m_mutex);
    for (const SocketBuffer* buffer = m_receiveFirst; buffer != nullptr; buffer = buffer->next)
    {
        const std::uint32_t unread = buffer->GetUnread();
        if (unread == 0 && buffer->next != nullptr)
            continue; // emptied when its cut-off frame moved on
        // The first test makes sure the two length bytes are there before they are read; only the
        // first non-empty buffer is looked at, as in GetFrame.
        return unread >= FrameHeaderSize &&
               unread >= FrameHeaderSize + FrameLengthAt(buffer->data + buffer->readPosition);
    }
    return false;
}

std::uint64_t Connector::GetFramesHandedOut() const
{
    std::lock_guard lock(m_mutex);
    return m_framesHandedOut;
}
}
