#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A fake platform server for tests: it listens on 127.0.0.1 on a port the
// system picks and speaks the real platform framing (type byte, 16-bit
// little-endian length, payload transformed with the shared key). It decodes
// and records every frame it receives with the time it arrived, answers the
// login record exchange as the test scripts it, and then hands the frames of
// each connection to a scripted role (the brand login server, and a user
// client's login and base servers below). It runs on its own thread.
namespace TestSupport
{
using Bytes = std::vector<unsigned char>;

// One frame as the server received it, payload already decoded.
struct PlatformFrame
{
    std::uint32_t connection = 0; // 1, 2, ... in accept order
    std::uint8_t type = 0;
    Bytes payload;
    std::chrono::steady_clock::time_point received;
};

// A frame for the server to send; the payload is transformed on the way out.
struct OutgoingFrame
{
    std::uint8_t type = 0;
    Bytes payload;
};

// The 56-byte login record of the hello, the answer, the confirm and LOGOUT.
namespace LoginRecord
{
inline constexpr std::size_t Size = 56;
inline constexpr std::size_t MarkerOffset = 0;
inline constexpr std::size_t UserNameOffset = 2;  // 17 bytes
inline constexpr std::size_t PasswordOffset = 19; // 15 bytes
inline constexpr std::size_t LoginValueOffset = 40;
inline constexpr std::size_t LoginByteAOffset = 44;
inline constexpr std::size_t ResultOffset = 45;
inline constexpr std::size_t ServerBytesOffset = 48; // 8 bytes
inline constexpr std::size_t LoginByteBOffset = 52;

// The zero-terminated text at the offset, at most size bytes.
std::string TextAt(const Bytes& record, std::size_t offset, std::size_t size);
std::uint32_t Uint32At(const Bytes& record, std::size_t offset);
}

// How the server answers a connection's first frame.
struct PlatformHandshake
{
    enum class Kind
    {
        Grant,           // answer with result byte 1, then wait for the confirm
        Deny,            // answer with denyReason as the result byte
        WrongFirstFrame, // send a frame of wrongFrameType instead of the answer
        Silence,         // never answer
    };
    Kind kind = Kind::Grant;
    std::uint8_t denyReason = 5;
    std::uint8_t wrongFrameType = 5;
    // The answer is the hello's record with these changes.
    std::uint32_t loginValue = 0;
    std::optional<std::string> userName;
    std::optional<std::string> password;
    std::optional<std::array<unsigned char, 8>> serverBytes;
};

class FakePlatformServer;

// One connection, as the role callbacks see it. The callbacks run on the
// server's thread; these calls queue their effect at once.
class PlatformConnection
{
public:
    std::uint32_t Id() const { return m_id; }
    void Send(std::uint8_t type, Bytes payload);
    // Bytes that go out as they are: malformed frames, split frames.
    void SendRaw(Bytes bytes);
    // Sends what is queued, then closes (the client sees FIN).
    void Close();
    // Closes at once with linger 0 (the client sees a reset).
    void Reset();
    // The record that the server last answered with (or the hello's).
    Bytes Record() const;

private:
    friend class FakePlatformServer;
    PlatformConnection(FakePlatformServer& server, std::uint32_t id) : m_server(server), m_id(id) {}
    FakePlatformServer& m_server;
    std::uint32_t m_id;
};

struct PlatformScript
{
    PlatformHandshake handshake;
    // Payload transform on the connection.
    bool transform = true;
    // Keep-alive frames (type 2) from the server: the first one this long
    // after the hello arrived, then every interval; none while 0.
    std::chrono::milliseconds keepAliveInterval{0};
    std::chrono::milliseconds keepAlivePhase{0};
    // Closes its side once the client has ended its stream; false stays
    // silent with the connection open.
    bool closeAfterClientEnd = true;
    // Sends every diagnostic (type 8) after the confirm back with the server's
    // tick appended.
    bool echoDiagnostics = false;
    // The role: called after the client's confirm, and for every frame after
    // it (keep-alives included).
    std::function<void(PlatformConnection&)> onConfirmed;
    std::function<void(PlatformConnection&, const PlatformFrame&)> onFrame;
};

// The brand login server: after the confirm it asks for the reply record
// (command 16); once the client replied (30 or 31) it sends afterReply; it
// closes once the client has ended its stream.
PlatformScript BrandLoginScript(std::vector<OutgoingFrame> afterReply);

namespace BrandFrames
{
// Command 11: the login value at payload bytes 40 to 43.
OutgoingFrame LoginResult(std::uint32_t loginValue);
// Command 15: a name (32 bytes), an address text (16 bytes), a port.
OutgoingFrame Address(std::string_view name, std::string_view address, std::uint16_t port);
// Command 31: a result byte, then from byte 4 a text.
OutgoingFrame Reply(std::uint8_t result, std::string_view text = {});
// Command 30: a text of at most 32 bytes and a 0 byte.
OutgoingFrame Notice(std::string_view text);
}

// A diagnostic record's payload: type, index, 16-bit count and the ticks.
Bytes EncodeDiagnostic(std::uint8_t type, std::uint32_t index, const std::vector<std::uint32_t>& ticks);

class FakePlatformServer
{
public:
    using Clock = std::chrono::steady_clock;

    explicit FakePlatformServer(PlatformScript script = {});
    // Listens on another loopback address (such as "127.0.0.2") and, when
    // port is not 0, on that port: a brand login server names its login
    // server by address only, the port staying the same.
    FakePlatformServer(PlatformScript script, const std::string& bindAddress, std::uint16_t port = 0);
    ~FakePlatformServer();

    FakePlatformServer(const FakePlatformServer&) = delete;
    FakePlatformServer& operator=(const FakePlatformServer&) = delete;

    std::uint16_t Port() const;
    // Applies to connections accepted from now on.
    void SetScript(PlatformScript script);

    std::vector<PlatformFrame> Frames() const;
    std::vector<PlatformFrame> Frames(std::uint32_t connection) const;
    // The first received frame (of any connection when 0) of that type, waiting
    // for it up to the timeout.
    std::optional<PlatformFrame> WaitForFrame(
        std::uint8_t type, std::chrono::milliseconds timeout, std::uint32_t connection = 0) const;
    // Waits until count frames of that type have arrived.
    bool WaitForFrameCount(std::uint8_t type, std::size_t count, std::chrono::milliseconds timeout) const;

    // The next count connections are reset as soon as they are accepted,
    // before a byte is read: the client's connect fails.
    void RefuseConnections(std::size_t count);
    std::size_t RefusedCount() const;

    std::size_t ConnectionCount() const;
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the client ended its stream (FIN or reset) on the connection.
    bool WaitForClientEnd(std::uint32_t connection, std::chrono::milliseconds timeout) const;
    // Malformed frames the clients sent, one text each.
    std::vector<std::string> ProtocolErrors() const;

    // Actions on a connection from the test's thread.
    void Send(std::uint32_t connection, std::uint8_t type, Bytes payload);
    void SendRaw(std::uint32_t connection, Bytes bytes);
    void SendKeepAlive(std::uint32_t connection);
    // LOGOUT: type 4 with the connection's record.
    void SendLogout(std::uint32_t connection);
    void Close(std::uint32_t connection);
    void Reset(std::uint32_t connection);

    // Closes every connection and stops the thread; also done by the destructor.
    void Stop();

private:
    friend class PlatformConnection;
    struct State;
    std::unique_ptr<State> m_state;
};

// The two legs of a user client's session. A login server (LoginRoleScript)
// answers transfer requests; a base server (BaseRoleScript) registers the
// user. A SessionLink joins the two: once the base has registered the user,
// the login server completes the transfer it permitted and closes.
struct TransferAnswer
{
    enum class Kind
    {
        Permit,          // result 0 with the base's address and port
        Reject,          // the result below, no address
        PermitAndCancel, // a permit, then at once the cancel (19)
        Silence,         // no answer
        Close,           // closes the login connection
    };
    Kind kind = Kind::Permit;
    std::uint8_t result = 2;
};

struct LoginRole
{
    std::string baseAddress = "127.0.0.1";
    std::uint16_t basePort = 0;
    // One per transfer request, in order; the last one repeats. None: permit.
    std::vector<TransferAnswer> answers;
    // Sends the completion (20) and closes once the base registered the user.
    bool completeWhenRegistered = true;
};

// One currency credit of the user information.
struct BaseCredit
{
    std::uint32_t type = 0;
    std::uint32_t amount = 0;
    std::string prizeCode = "0001A002";
    std::u16string name = u"coin";
};

// What the base server's user information (23) says.
struct BaseUser
{
    std::string userName = "player";
    std::u16string nickname = u"Nick";
    std::uint32_t accountId = 1001;
    std::uint8_t infoByte = 7;
    std::uint32_t money = 500;
    std::uint32_t vip = 3;
    std::uint32_t refillMarker = 0xFFFFFFFF;
    std::vector<BaseCredit> credits;
};

// A command that a room or a service sends in answer to one of the client's.
struct RoomReply
{
    std::uint8_t type = 0;
    Bytes content;
};

// The contents a room's game commands carry to a client's handlers.
namespace RoomContent
{
// One text field.
Bytes Plain(const std::string& text);
// A serialised inner command whose content is the text fields; the client
// hands the scripts all texts but the first.
Bytes Observer(std::uint8_t innerType, const std::vector<std::string>& texts);
// A sequence piece: serial, last flag, the item count and the items as text
// fields, then on the last piece the end text when there is one.
Bytes Sequence(std::uint32_t serial, bool last, const std::vector<std::string>& items,
    const std::optional<std::string>& endText = std::nullopt);
}

// A room that exchanges currency when the client sends a game command of
// commandType: it answers with base command 28 for the room's theme.
struct RoomExchange
{
    std::uint8_t commandType = 0; // 0: none
    std::uint8_t result = 0;
    std::uint32_t source = 1;
    std::uint32_t target = 2;
    std::uint32_t sourceAmount = 100;
    std::uint32_t targetAmount = 1000;
};

// One item of the finance service's prize list.
struct PrizeItem
{
    std::uint32_t id = 0;
    std::string prizeCode = "00060005";
    std::uint32_t amount = 0;
    bool excluded = false;
    std::u16string description;
};

// The finance service (5): answers the status request (11) with status,
// sends the prize list (12) in pieces of itemsPerPiece when asked, grants
// (14) the requested prizes (13) that it lists, and records the rest.
struct FinanceRole
{
    bool enabled = false;
    std::uint8_t status = 1;
    std::vector<PrizeItem> prizes;
    std::size_t itemsPerPiece = 4;
    // false: grant requests stay unanswered
    bool answerGrants = true;
};

namespace FinanceFrames
{
// The finance service's commands, as the content of the service envelope.
Bytes PrizeListPiece(std::uint32_t serial, bool last, const std::vector<PrizeItem>& items);
// Seven (unused byte, prize item id) pairs; missing ids are 0.
Bytes GrantAnswer(const std::vector<std::uint32_t>& ids);
}

// A theme the base server's game role lets users join.
struct BaseTheme
{
    std::string themeName;
    std::u16string themeTitle;
    std::uint32_t themeId = 0;
    std::uint32_t gameIndex = 0;
    std::uint8_t joinResult = 0; // not 0: the join is refused with it
    bool answerJoin = true;      // false: joins of this theme stay unanswered
    Bytes customStatus{};        // the theme list's opaque status bytes
};

// The game and service side of a base server: joins (18) of a listed theme
// are answered with its permit, of another theme with result 10; leaves (19)
// are permitted; currency exchanges (23) are answered (28) with the amounts
// as given; game commands in their envelope (136) come back in the game's
// envelope (128) with the type plus echoTypeOffset, service commands (168)
// in the service's (160). After the user information it sends the service
// states and, on a theme list request (17), the themes in pieces. A web-page
// request (40) is answered (40) with the kind and flag it named and the page.
struct GameRole
{
    std::vector<BaseTheme> themes;
    bool answerLeave = true;
    bool echoGameCommands = true;
    std::uint8_t echoTypeOffset = 100;
    bool echoServiceCommands = true;
    bool answerExchange = true;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> serviceStates; // (service type, state)
    std::size_t themesPerPiece = 2;
    // The room's side: game commands of these types are answered with these
    // commands in the game's envelope, after the echo.
    std::map<std::uint8_t, std::vector<RoomReply>> gameReplies;
    RoomExchange exchange;
    // Service commands by (service type, command type): answered with these
    // in the service's envelope, after the echo.
    std::map<std::pair<std::uint32_t, std::uint8_t>, std::vector<RoomReply>> serviceReplies;
    FinanceRole finance;
    bool answerWebPage = true;
    std::string webPage = "lc-page";
    // The message service (1) in place of its echo: a room message (6) comes
    // back to the room as 129, a whisper (7) to the user's own nickname as
    // 130; a whisper to another name is refused (132, reason 1, the theme id
    // and that name).
    bool chatService = false;
};

struct BaseRole
{
    BaseUser user;
    GameRole games;
    // Answers the registration (22) with the user information (23).
    bool answerRegister = true;
    // Closes the connection after the client's logout (21).
    bool closeAfterLogout = true;
    // Called for every frame after the role's own handling.
    std::function<void(PlatformConnection&, const PlatformFrame&)> onFrame;
};

class SessionLink
{
public:
    // The login connection that waits for the base's registration.
    void AwaitRegistration(std::function<void()> complete);
    void Registered();

private:
    std::mutex m_mutex;
    std::function<void()> m_complete;
};

PlatformScript LoginRoleScript(LoginRole role, std::shared_ptr<SessionLink> link);
PlatformScript BaseRoleScript(BaseRole role, std::shared_ptr<SessionLink> link);

namespace SessionFrames
{
// Command 17 from the login server: result, address text, port.
OutgoingFrame PermitTransfer(std::uint8_t result, std::string_view address, std::uint16_t port);
// Command 23: the user information.
OutgoingFrame UserInfo(const BaseUser& user);
// Command 18: a join permit.
OutgoingFrame PermitJoin(std::uint8_t result, std::uint32_t gameIndex, std::uint32_t themeId,
    const std::string& themeName, const std::u16string& title);
// Command 19: a leave permit with an empty refill offer.
OutgoingFrame PermitLeave(bool rejected, std::uint32_t gameIndex, const std::string& themeName);
// Command 21: a service's state.
OutgoingFrame ServiceState(std::uint8_t serviceType, std::uint8_t state);
// An envelope (128, 129, 160, 161) around an inner command.
OutgoingFrame Envelope(std::uint8_t envelope, std::uint32_t target, std::uint8_t innerType, const Bytes& content);
// Command 17: one piece of the theme list.
OutgoingFrame ThemeListPiece(std::uint32_t serial, bool last, const std::vector<BaseTheme>& themes);
// Command 40: a web page.
OutgoingFrame WebPage(std::uint8_t result, std::uint8_t kind, bool flag, const std::string& page);
// Command 28: an exchange reply.
OutgoingFrame ExchangeReply(std::uint8_t result, std::uint32_t source, std::uint32_t target, std::uint32_t sourceAmount,
    std::uint32_t targetAmount, std::uint32_t themeId);
}

// What a client's envelope (136, 137, 168, 169) carries.
struct EnvelopeContent
{
    std::uint32_t target = 0;
    std::uint8_t innerType = 0;
    Bytes content;
};
// Empty when the payload is no whole envelope.
std::optional<EnvelopeContent> ReadEnvelope(const Bytes& payload);

// A login server and a base server joined by a link, each on its own port;
// the login role's base port is the base server's unless the role names one.
class FakePlatformSession
{
public:
    explicit FakePlatformSession(
        LoginRole login = {}, BaseRole base = {}, PlatformScript loginScript = {}, PlatformScript baseScript = {});
    // The login server listens on that loopback address and port.
    FakePlatformSession(
        const std::string& loginAddress, std::uint16_t loginPort, LoginRole login = {}, BaseRole base = {});
    // Stops both servers before either goes, so that no role reaches into
    // the other after it is gone.
    ~FakePlatformSession();

    FakePlatformServer& Login() { return m_login; }
    FakePlatformServer& Base() { return m_base; }
    // For the connections accepted from now on.
    void SetLoginRole(LoginRole role, PlatformScript script = {});
    void SetBaseRole(BaseRole role, PlatformScript script = {});

private:
    PlatformScript LoginScript(LoginRole role, PlatformScript script);

    std::shared_ptr<SessionLink> m_link = std::make_shared<SessionLink>();
    FakePlatformServer m_base;
    FakePlatformServer m_login;
};
}
