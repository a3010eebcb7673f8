/*
 * Plays a scripted platform peer over IPv4 TCP so a client's framing and login can be tested
 * against it. One background thread polls an eventfd wake descriptor, the listening socket and
 * every open connection. It splits incoming bytes into frames with a 3-byte header, answers the
 * hello as the handshake script says, waits for a confirm, and then sends keep-alives, echoes
 * diagnostics and runs script callbacks. Public calls from the test thread only queue bytes or set
 * flags under the one recursive mutex and then wake the loop, which does all sending and closing.
 * Every parsed frame is recorded, and the wait helpers block on a condition variable that is
 * notified after each loop pass.
 */
#include "TestSupport/FakePlatformServer.h"

#include "VlLegacy/FrameFormat.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace TestSupport
{
namespace
{
// A frame header is a type byte followed by a 16-bit little-endian payload length.
constexpr std::size_t HeaderSize = 3;
// Incoming frames longer than this are a protocol error and get the connection reset; outgoing
// frames are only held to the 16-bit limit.
constexpr std::size_t MaxPayload = 2560;
constexpr std::uint8_t TypeHello = 1;
constexpr std::uint8_t TypeKeepAlive = 2;
constexpr std::uint8_t TypeConfirm = 4;
constexpr std::uint8_t TypeDiagnostic = 8;

// The framing is written out here on purpose rather than borrowed from the
// client, so the client's code is checked against an independent peer; only
// the key is shared.
void Transform(std::uint8_t type, unsigned char* payload, std::size_t length)
{
    // Maps each byte x to type - x - key modulo 256. Applying it twice gives back x, so the same
    // call encodes outgoing payloads and decodes incoming ones.
    for (std::size_t i = 0; i < length; ++i)
        payload[i] = static_cast<unsigned char>(type - payload[i] - VlLegacy::PayloadTransformKey);
}

void PutUint16(Bytes& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<unsigned char>(value);
    bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void PutUint32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Zero-fills all room bytes first and copies at most room bytes, so a text exactly room long is
// left with no terminating zero.
void PutText(Bytes& bytes, std::size_t offset, std::string_view text, std::size_t room)
{
    std::fill(bytes.begin() + offset, bytes.begin() + offset + room, 0);
    std::copy_n(text.begin(), std::min(text.size(), room), bytes.begin() + offset);
}

void AppendUint32(Bytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Any fcntl failure is ignored here.
void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}
}

namespace LoginRecord
{
// Stops at the first zero byte and never reads past the record. For example, offset 8 with size 17
// in a 10-byte record looks at only 2 bytes, and an offset at or past the end gives an empty
// string.
std::string TextAt(const Bytes& record, std::size_t offset, std::size_t size)
{
    if (offset >= record.size())
        return {};
    const auto begin = record.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = begin + static_cast<std::ptrdiff_t>(std::min(size, record.size() - offset));
    return std::string(begin, std::find(begin, end, 0));
}

// Little-endian; bytes past the end of the record count as zero, so a short record yields a
// partial value instead of failing.
std::uint32_t Uint32At(const Bytes& record, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && offset + i < record.size(); ++i)
        value |= static_cast<std::uint32_t>(record[offset + i]) << (8 * i);
    return value;
}
}

// Builds the layout that EchoDiagnostic accepts: type byte, 4-byte index, 16-bit tick count, then
// 4 bytes per tick, i.e. 7 + 4 * count bytes. The count is cut to its low 16 bits.
Bytes EncodeDiagnostic(std::uint8_t type, std::uint32_t index, const std::vector<std::uint32_t>& ticks)
{
    Bytes bytes{type};
    AppendUint32(bytes, index);
    bytes.push_back(static_cast<unsigned char>(ticks.size()));
    bytes.push_back(static_cast<unsigned char>(ticks.size() >> 8));
    for (std::uint32_t tick : ticks)
        AppendUint32(bytes, tick);
    return bytes;
}

namespace BrandFrames
{
OutgoingFrame LoginResult(std::uint32_t loginValue)
{
    // A zeroed login record of LoginRecord::Size bytes with only the login value filled in at byte
    // 40.
    Bytes payload(LoginRecord::Size, 0);
    PutUint32(payload, 40, loginValue);
    return {11, std::move(payload)};
}

OutgoingFrame Address(std::string_view name, std::string_view address, std::uint16_t port)
{
    // Fifty bytes: a 32-byte name, a 16-byte address and a little-endian port in the last two.
    Bytes payload(50, 0);
    PutText(payload, 0, name, 32);
    PutText(payload, 32, address, 16);
    PutUint16(payload, 48, port);
    return {15, std::move(payload)};
}

OutgoingFrame Reply(std::uint8_t result, std::string_view text)
{
    // Result in byte 0, three zero bytes, then the text and a terminating zero, so "ok" gives a
    // 7-byte payload.
    Bytes payload(4 + text.size() + 1, 0);
    payload[0] = result;
    std::copy(text.begin(), text.end(), payload.begin() + 4);
    return {31, std::move(payload)};
}

OutgoingFrame Notice(std::string_view text)
{
    // Text gets at most 32 bytes, so byte 32 always stays zero as a terminator.
    Bytes payload(33, 0);
    PutText(payload, 0, text, 32);
    return {30, std::move(payload)};
}
}

PlatformScript BrandLoginScript(std::vector<OutgoingFrame> afterReply)
{
    PlatformScript script;
    // As soon as the client confirms, each connection gets a type-16 frame of four zero bytes.
    script.onConfirmed = [](PlatformConnection& connection) { connection.Send(16, Bytes(4, 0)); };
    // Each accepted connection copies the script, so the set sits behind a shared pointer to keep
    // one record of answered connection ids across all copies.
    auto replied = std::make_shared<std::set<std::uint32_t>>();
    script.onFrame = [afterReply = std::move(afterReply), replied](
                         PlatformConnection& connection, const PlatformFrame& frame) {
        // insert reports a new id only once, so the afterReply frames go out after the first
        // type-30 or type-31 frame and never again on that connection.
        if ((frame.type == 30 || frame.type == 31) && replied->insert(connection.Id()).second)
            for (const OutgoingFrame& out : afterReply)
                connection.Send(out.type, out.payload);
    };
    return script;
}

struct FakePlatformServer::State
{
    struct Connection
    {
        // Hello waits for the first frame; Confirm follows a granted login; Ready is after the
        // confirm; Refused ignores every later frame.
        enum class Phase
        {
            Hello,
            Confirm,
            Ready,
            Refused,
        };

        std::uint32_t id = 0;
        int fd = -1;
        PlatformScript script;
        Phase phase = Phase::Hello;
        // in holds received bytes not yet parsed, out holds bytes not yet sent, and record holds
        // the login record as last answered to the client.
        Bytes in;
        Bytes out;
        Bytes record;
        bool closeRequested = false;
        bool resetRequested = false;
        bool clientEnded = false;
        // Set only when the script has a positive keep-alive interval, and cleared when the
        // descriptor closes.
        std::optional<Clock::time_point> nextKeepAlive;
        std::unique_ptr<PlatformConnection> handle;
    };

    explicit State(FakePlatformServer& owner) : owner(owner) {}

    FakePlatformServer& owner;
    // Script callbacks run inside the loop with this lock held and may call back into Send or
    // Close, which lock again. That needs a recursive mutex, and a recursive mutex needs
    // condition_variable_any.
    mutable std::recursive_mutex mutex;
    mutable std::condition_variable_any changed;
    int listenFd = -1;
    int wakeFd = -1;
    std::uint16_t port = 0;
    bool stopping = false;
    std::thread thread;
    const Clock::time_point start = Clock::now();

    PlatformScript script;
    std::map<std::uint32_t, std::unique_ptr<Connection>> connections;
    // Ids start at 1 because WaitForFrame treats connection 0 as any connection.
    std::uint32_t nextId = 1;
    std::vector<PlatformFrame> frames;
    std::vector<std::string> protocolErrors;
    // refusals is how many upcoming connections are still to be refused; refused counts those
    // already refused.
    std::size_t refusals = 0;
    std::size_t refused = 0;

    void Wake()
    {
        const std::uint64_t one = 1;
        // Adding 1 to the eventfd makes it readable, which ends the loop's poll early.
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }

    Connection* Find(std::uint32_t id)
    {
        auto found = connections.find(id);
        return found == connections.end() ? nullptr : found->second.get();
    }

    std::uint32_t ServerTick() const
    {
        // Milliseconds since construction cut to 32 bits, so it wraps after about 49.7 days.
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    void Queue(Connection& connection, std::uint8_t type, Bytes payload)
    {
        // The length field holds 16 bits. Only the payload is transformed, so the header stays
        // plain. The payload is taken by value, so the caller's bytes, such as the stored record,
        // stay untransformed.
        if (payload.size() > 0xFFFF)
            throw std::invalid_argument("frame payload above 65535 bytes");
        connection.out.push_back(type);
        connection.out.push_back(static_cast<unsigned char>(payload.size()));
        connection.out.push_back(static_cast<unsigned char>(payload.size() >> 8));
        if (connection.script.transform)
            Transform(type, payload.data(), payload.size());
        connection.out.insert(connection.out.end(), payload.begin(), payload.end());
        Wake();
    }

    void Run()
    {
        std::vector<pollfd> polled;
        std::vector<std::uint32_t> ids;
        // Each pass builds the poll set under the lock, polls without it so test calls can
        // proceed, then handles events under the lock again. ids runs parallel to polled, with its
        // first two slots standing for the wake and listen descriptors.
        for (;;)
        {
            int timeout = 200;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                polled.assign({{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}});
                ids.assign(2, 0);
                const Clock::time_point now = Clock::now();
                for (const auto& [id, connection] : connections)
                {
                    if (connection->fd == -1)
                        continue;
                    // After the client's end of stream the socket stays readable at EOF, so only
                    // POLLOUT is asked for to keep poll from returning at once.
                    short events = connection->clientEnded ? 0 : POLLIN;
                    if (!connection->out.empty())
                        events |= POLLOUT;
                    polled.push_back({connection->fd, events, 0});
                    ids.push_back(id);
                    if (connection->nextKeepAlive)
                    {
                        const auto wait =
                            std::chrono::duration_cast<std::chrono::milliseconds>(*connection->nextKeepAlive - now);
                        // The timeout is shortened to the earliest keep-alive deadline plus 1 ms.
                        // For example, a deadline 37 ms away gives 38, and an overdue one clamps
                        // to 0.
                        timeout = std::clamp(static_cast<int>(wait.count()) + 1, 0, timeout);
                    }
                }
            }
            ::poll(polled.data(), polled.size(), timeout);

            std::lock_guard lock(mutex);
            if (polled[0].revents & POLLIN)
            {
                std::uint64_t count = 0;
                [[maybe_unused]] auto read = ::read(wakeFd, &count, sizeof count);
            }
            if (polled[1].revents & POLLIN)
                Accept();
            for (std::size_t i = 2; i < polled.size(); ++i)
            {
                // The descriptor may have been closed earlier in this pass, so the connection's fd
                // is checked again before reading.
                Connection* connection = Find(ids[i]);
                if (connection != nullptr && connection->fd != -1 && (polled[i].revents & (POLLIN | POLLERR | POLLHUP)))
                    Read(*connection);
            }
            // Every connection is serviced, not just those with events, so due keep-alives, queued
            // output and requested closes happen each pass.
            for (auto& [id, connection] : connections)
                Service(*connection);
            changed.notify_all();
        }
        // Connection sockets are closed here; the listen and wake descriptors are left for the
        // destructor.
        std::lock_guard lock(mutex);
        for (auto& [id, connection] : connections)
            CloseFd(*connection);
    }

    void Accept()
    {
        for (;;)
        {
            // The listener is non-blocking, so the loop ends once no pending connection remains.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd == -1)
                return;
            if (refusals > 0)
            {
                --refusals;
                ++refused;
                // Linger on with zero time makes close send a reset instead of a normal close.
                const linger abort{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ::close(fd);
                continue;
            }
            // answers go out at once, as a real server's do
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto connection = std::make_unique<Connection>();
            connection->id = nextId++;
            connection->fd = fd;
            // The script is copied when the connection is accepted, so SetScript affects only
            // connections accepted later.
            connection->script = script;
            connection->handle.reset(new PlatformConnection(owner, connection->id));
            connections.emplace(connection->id, std::move(connection));
        }
    }

    void Read(Connection& connection)
    {
        unsigned char chunk[8192];
        ssize_t received;
        // Drains the socket until recv reports end of stream (0) or an error (-1).
        while ((received = ::recv(connection.fd, chunk, sizeof chunk, 0)) > 0)
            connection.in.insert(connection.in.end(), chunk, chunk + received);
        // Only would-block or an interrupt counts as still open; 0 is an orderly end and any other
        // errno is a failure.
        const bool open = received == -1 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        // what arrived before an end of stream or a reset is recorded too
        ParseFrames(connection);
        if (open)
            return;
        connection.clientEnded = true;
        // A failed read closes at once. An orderly end closes only if the script asks, and only
        // after Service has flushed pending output.
        if (received == -1)
            CloseFd(connection);
        else if (connection.script.closeAfterClientEnd)
            connection.closeRequested = true;
    }

    void ParseFrames(Connection& connection)
    {
        // Stops as soon as the descriptor is closed or the buffer lacks a full header.
        while (connection.in.size() >= HeaderSize && connection.fd != -1)
        {
            // For example, length bytes 0x01 0x0B give 0x0B01 = 2817, which is above 2560 and
            // triggers the reset below.
            const std::size_t length = connection.in[1] | (connection.in[2] << 8);
            if (length > MaxPayload)
            {
                protocolErrors.push_back("connection " + std::to_string(connection.id) + ": frame length " +
                                         std::to_string(length) + " above 2560");
                connection.in.clear();
                connection.resetRequested = true;
                return;
            }
            if (connection.in.size() < HeaderSize + length)
                return;
            PlatformFrame frame;
            frame.connection = connection.id;
            frame.type = connection.in[0];
            frame.payload.assign(connection.in.begin() + HeaderSize, connection.in.begin() + HeaderSize + length);
            frame.received = Clock::now();
            connection.in.erase(connection.in.begin(), connection.in.begin() + HeaderSize + length);
            if (connection.script.transform)
                Transform(frame.type, frame.payload.data(), frame.payload.size());
            // The decoded frame is recorded before it is handled, so waiters see it even when the
            // connection then refuses it.
            frames.push_back(frame);
            Handle(connection, frame);
        }
    }

    void Handle(Connection& connection, const PlatformFrame& frame)
    {
        using Phase = Connection::Phase;
        // Keep-alives are dropped without an error until the connection is Ready.
        if (frame.type == TypeKeepAlive && connection.phase != Phase::Ready)
            return;
        switch (connection.phase)
        {
        case Phase::Hello:
            // The phase stays Hello, so a later hello is still answered.
            if (frame.type != TypeHello)
            {
                protocolErrors.push_back("connection " + std::to_string(connection.id) + ": first frame of type " +
                                         std::to_string(frame.type));
                return;
            }
            Answer(connection, frame.payload);
            return;
        case Phase::Confirm:
            // Any frame other than a confirm is ignored without a protocol error.
            if (frame.type == TypeConfirm)
            {
                connection.phase = Phase::Ready;
                if (connection.script.onConfirmed)
                    connection.script.onConfirmed(*connection.handle);
            }
            return;
        case Phase::Ready:
            // The diagnostic echo is queued before onFrame runs.
            if (frame.type == TypeDiagnostic && connection.script.echoDiagnostics)
                EchoDiagnostic(connection, frame.payload);
            if (connection.script.onFrame)
                connection.script.onFrame(*connection.handle, frame);
            return;
        case Phase::Refused:
            return;
        }
    }

    void Answer(Connection& connection, const Bytes& hello)
    {
        using Kind = PlatformHandshake::Kind;
        const PlatformHandshake& handshake = connection.script.handshake;
        // A hello of the wrong size is noted as a protocol error but still answered, with the
        // record cut or zero-padded to LoginRecord::Size.
        if (hello.size() != LoginRecord::Size)
            protocolErrors.push_back("connection " + std::to_string(connection.id) + ": hello of " +
                                     std::to_string(hello.size()) + " bytes");
        connection.record = hello;
        connection.record.resize(LoginRecord::Size);
        // Keep-alives start at hello time plus the phase offset, whatever the handshake kind, so
        // refused connections get them too.
        if (connection.script.keepAliveInterval.count() > 0)
            connection.nextKeepAlive = Clock::now() + connection.script.keepAlivePhase;

        // The answer is built in place in the stored record, so the record holds the server's
        // fields afterwards. The user name field has room for 17 bytes and the password field for
        // 15.
        Bytes& answer = connection.record;
        PutUint32(answer, LoginRecord::LoginValueOffset, handshake.loginValue);
        if (handshake.userName)
            PutText(answer, LoginRecord::UserNameOffset, *handshake.userName, 17);
        if (handshake.password)
            PutText(answer, LoginRecord::PasswordOffset, *handshake.password, 15);
        // The server bytes are copied at their offset without a length check, so they must fit
        // inside the record.
        if (handshake.serverBytes)
            std::copy(handshake.serverBytes->begin(), handshake.serverBytes->end(),
                answer.begin() + LoginRecord::ServerBytesOffset);
        switch (handshake.kind)
        {
        case Kind::Grant:
            answer[LoginRecord::ResultOffset] = 1;
            Queue(connection, TypeHello, answer);
            connection.phase = Connection::Phase::Confirm;
            return;
        case Kind::Deny:
            answer[LoginRecord::ResultOffset] = handshake.denyReason;
            Queue(connection, TypeHello, answer);
            break;
        case Kind::WrongFirstFrame:
            // Sends the record under another frame type and leaves the result byte unset; Silence
            // sends nothing, and both end in Refused.
            Queue(connection, handshake.wrongFrameType, answer);
            break;
        case Kind::Silence:
            break;
        }
        connection.phase = Connection::Phase::Refused;
    }

    void EchoDiagnostic(Connection& connection, const Bytes& payload)
    {
        // The count sits in bytes 5 and 6, and the payload must be exactly 7 + 4 * count bytes
        // long.
        if (payload.size() < 7 || payload.size() != 7 + 4 * std::size_t(payload[5] | (payload[6] << 8)))
        {
            protocolErrors.push_back("connection " + std::to_string(connection.id) + ": malformed diagnostic");
            return;
        }
        Bytes echo = payload;
        // The echo raises the count by one and appends the server tick. For example, a 15-byte
        // payload with count 2 comes back as 19 bytes with count 3.
        const std::uint16_t count = static_cast<std::uint16_t>((payload[5] | (payload[6] << 8)) + 1);
        PutUint16(echo, 5, count);
        AppendUint32(echo, ServerTick());
        Queue(connection, TypeDiagnostic, std::move(echo));
    }

    void Service(Connection& connection)
    {
        if (connection.fd == -1)
            return;
        // A reset drops pending output and closes with zero linger, so the client sees a reset
        // instead of an orderly close.
        if (connection.resetRequested)
        {
            const linger abort{1, 0};
            setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            connection.out.clear();
            CloseFd(connection);
            return;
        }
        // At most one keep-alive per pass. The next deadline advances from the previous one, not
        // from now, so after a stall the poll timeout is 0 until the schedule catches up.
        if (connection.nextKeepAlive && Clock::now() >= *connection.nextKeepAlive)
        {
            Bytes tick(4, 0);
            PutUint32(tick, 0, ServerTick());
            Queue(connection, TypeKeepAlive, std::move(tick));
            *connection.nextKeepAlive += connection.script.keepAliveInterval;
        }
        while (!connection.out.empty())
        {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            const ssize_t sent = ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
            if (sent > 0)
            {
                connection.out.erase(connection.out.begin(), connection.out.begin() + sent);
                continue;
            }
            // Would-block leaves the rest in out for a later POLLOUT; any other failure, or a send
            // of 0, closes the connection.
            if (sent == -1 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            connection.clientEnded = true; // the client is gone
            CloseFd(connection);
            return;
        }
        // A requested close happens only after out is empty, so queued frames reach the client
        // first.
        if (connection.closeRequested)
            CloseFd(connection);
    }

    // Calling it twice is harmless. The connection stays in the map, so counts and Record still
    // include closed connections.
    void CloseFd(Connection& connection)
    {
        if (connection.fd != -1)
            ::close(connection.fd);
        connection.fd = -1;
        connection.nextKeepAlive.reset();
    }

    template <typename Predicate>
    bool WaitFor(std::chrono::milliseconds timeout, Predicate predicate) const
    {
        std::unique_lock lock(mutex);
        // The predicate runs under the lock, and its result at timeout is what is returned.
        return changed.wait_for(lock, timeout, predicate);
    }
};

// These forward by id to the server, which takes the lock; from inside a callback that lock is
// already held, which the recursive mutex allows.
void PlatformConnection::Send(std::uint8_t type, Bytes payload)
{
    m_server.Send(m_id, type, std::move(payload));
}

void PlatformConnection::SendRaw(Bytes bytes)
{
    m_server.SendRaw(m_id, std::move(bytes));
}

void PlatformConnection::Close()
{
    m_server.Close(m_id);
}

void PlatformConnection::Reset()
{
    m_server.Reset(m_id);
}

Bytes PlatformConnection::Record() const
{
    std::lock_guard lock(m_server.m_state->mutex);
    // The result of Find is not checked for null; nothing in this file removes a connection from
    // the map, so a handle's own id is always found.
    return m_server.m_state->Find(m_id)->record;
}

// Binds to the IPv4 loopback address.
FakePlatformServer::FakePlatformServer(PlatformScript script) : FakePlatformServer(std::move(script), "127.0.0.1")
{}

// Opens the wake eventfd and the listening socket, binds and listens with a backlog of 16, and
// reads the bound port back with getsockname, which matters when port 0 lets the system choose.
FakePlatformServer::FakePlatformServer(PlatformScript script, const std::string& bindAddress, std::uint16_t port)
    : m_state(std::make_unique<State>(*this))
{
    m_state->script = std::move(script);
    m_state->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_state->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_state->wakeFd == -1 || m_state->listenFd == -1)
        throw std::runtime_error("fake platform server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("fake platform server: bad address " + bindAddress);
    const int reuse = 1;
    ::setsockopt(m_state->listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t size = sizeof address;
    if (::bind(m_state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_state->listenFd, 16) != 0 ||
        ::getsockname(m_state->listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("fake platform server: cannot listen");
    // Non-blocking so that Accept's loop ends instead of blocking.
    SetNonBlocking(m_state->listenFd);
    m_state->port = ntohs(address.sin_port);
    // The thread gets a raw pointer to State, which lives in m_state until the destructor has
    // joined the thread.
    m_state->thread = std::thread([state = m_state.get()] { state->Run(); });
}

FakePlatformServer::~FakePlatformServer()
{
    // Joining the thread first means the loop never polls the descriptors closed below.
    Stop();
    ::close(m_state->listenFd);
    ::close(m_state->wakeFd);
}

void FakePlatformServer::Stop()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        // The thread is joined after the lock is released, since Run must take the lock to see
        // stopping. A second call finds the thread not joinable and returns.
        m_state->Wake();
    }
    if (m_state->thread.joinable())
        m_state->thread.join();
}

std::uint16_t FakePlatformServer::Port() const
{
    return m_state->port;
}

void FakePlatformServer::SetScript(PlatformScript script)
{
    std::lock_guard lock(m_state->mutex);
    m_state->script = std::move(script);
}

std::vector<PlatformFrame> FakePlatformServer::Frames() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->frames;
}

std::vector<PlatformFrame> FakePlatformServer::Frames(std::uint32_t connection) const
{
    std::vector<PlatformFrame> frames = Frames();
    // Filters a locked copy, so it stays consistent even while new frames keep arriving.
    std::erase_if(frames, [connection](const PlatformFrame& frame) { return frame.connection != connection; });
    return frames;
}

// Returns the earliest recorded frame of the type, including frames that arrived before the call;
// connection 0 matches any connection.
std::optional<PlatformFrame> FakePlatformServer::WaitForFrame(
    std::uint8_t type, std::chrono::milliseconds timeout, std::uint32_t connection) const
{
    std::optional<PlatformFrame> found;
    m_state->WaitFor(timeout, [&] {
        for (const PlatformFrame& frame : m_state->frames)
        {
            if (frame.type == type && (connection == 0 || frame.connection == connection))
            {
                found = frame;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Counts matching frames over all connections.
bool FakePlatformServer::WaitForFrameCount(
    std::uint8_t type, std::size_t count, std::chrono::milliseconds timeout) const
{
    return m_state->WaitFor(timeout, [&] {
        return static_cast<std::size_t>(std::count_if(m_state->frames.begin(), m_state->frames.end(),
                   [type](const PlatformFrame& frame) { return frame.type == type; })) >= count;
    });
}

void FakePlatformServer::RefuseConnections(std::size_t count)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces any remaining count instead of adding to it.
    m_state->refusals = count;
}

std::size_t FakePlatformServer::RefusedCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->refused;
}

std::size_t FakePlatformServer::ConnectionCount() const
{
    std::lock_guard lock(m_state->mutex);
    // Closed connections stay in the map and are counted.
    return m_state->connections.size();
}

bool FakePlatformServer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    return m_state->WaitFor(timeout, [&] { return m_state->connections.size() >= count; });
}

bool FakePlatformServer::WaitForClientEnd(std::uint32_t connection, std::chrono::milliseconds timeout) const
{
    return m_state->WaitFor(timeout, [&] {
        const State::Connection* found = m_state->Find(connection);
        // clientEnded is set by an end of stream, a read error or a failed send, but not by a
        // close or reset requested from this side.
        return found != nullptr && found->clientEnded;
    });
}

std::vector<std::string> FakePlatformServer::ProtocolErrors() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->protocolErrors;
}

void FakePlatformServer::Send(std::uint32_t connection, std::uint8_t type, Bytes payload)
{
    std::lock_guard lock(m_state->mutex);
    // Unknown ids are ignored; Queue's invalid_argument for an oversized payload passes through
    // after the lock is released.
    if (State::Connection* found = m_state->Find(connection))
        m_state->Queue(*found, type, std::move(payload));
}

void FakePlatformServer::SendRaw(std::uint32_t connection, Bytes bytes)
{
    std::lock_guard lock(m_state->mutex);
    if (State::Connection* found = m_state->Find(connection))
    {
        // Bytes go out exactly as given, with no header and no transform.
        found->out.insert(found->out.end(), bytes.begin(), bytes.end());
        m_state->Wake();
    }
}

void FakePlatformServer::SendKeepAlive(std::uint32_t connection)
{
    Bytes tick(4, 0);
    // The tick is taken before Send locks, so it can be a moment earlier than the queueing.
    PutUint32(tick, 0, m_state->ServerTick());
    Send(connection, TypeKeepAlive, std::move(tick));
}

void FakePlatformServer::SendLogout(std::uint32_t connection)
{
    std::lock_guard lock(m_state->mutex);
    // The stored answer record goes out as a type-4 frame; Queue transforms its own copy, so the
    // record stays plain.
    if (State::Connection* found = m_state->Find(connection))
        m_state->Queue(*found, TypeConfirm, found->record);
}

void FakePlatformServer::Close(std::uint32_t connection)
{
    std::lock_guard lock(m_state->mutex);
    if (State::Connection* found = m_state->Find(connection))
    {
        // The loop closes the connection only after its queued output is flushed.
        found->closeRequested = true;
        m_state->Wake();
    }
}

void FakePlatformServer::Reset(std::uint32_t connection)
{
    std::lock_guard lock(m_state->mutex);
    if (State::Connection* found = m_state->Find(connection))
    {
        // The loop discards queued output and closes with a reset on its next pass.
        found->resetRequested = true;
        m_state->Wake();
    }
}
}
