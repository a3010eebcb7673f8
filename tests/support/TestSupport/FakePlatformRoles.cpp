/*
 * Implements the scripted login and base servers behind a fake platform session, and the frames
 * they answer with. Each role becomes a PlatformScript whose onFrame reacts to incoming frame
 * types. The login role answers transfer requests from a list of canned answers. The base role
 * sends the user record on register and hands every frame to PlayGames, which serves theme lists,
 * joins, leaves, exchanges, web pages and envelopes, and routes service envelopes to the chat and
 * finance handlers. A shared SessionLink lets the login server send its completion only after the
 * base server has registered the client.
 */
#include "TestSupport/FakePlatformServer.h"

#include "TestSupport/WireBuilder.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace TestSupport
{
namespace
{
// Several numbers repeat (17, 19, 21 and 23): what a type means depends on the server and the
// direction, so one value carries two names here.
constexpr std::uint8_t TypeTransfer = 17; // request and permit
constexpr std::uint8_t TypeCancel = 19;
constexpr std::uint8_t TypeComplete = 20;
constexpr std::uint8_t TypeLogout = 21;
constexpr std::uint8_t TypeRegister = 22;
constexpr std::uint8_t TypeUserInfo = 23;
constexpr std::uint8_t TypeThemeList = 17;
constexpr std::uint8_t TypeJoin = 18;
constexpr std::uint8_t TypeLeave = 19;
constexpr std::uint8_t TypeServiceState = 21;
constexpr std::uint8_t TypeExchange = 23; // up; down it is 28
constexpr std::uint8_t TypeExchangeReply = 28;
constexpr std::uint8_t TypeGameEnvelopeUp = 136;
constexpr std::uint8_t TypeGameEnvelopeDown = 128;
constexpr std::uint8_t TypeServiceEnvelopeUp = 168;
constexpr std::uint8_t TypeServiceEnvelopeDown = 160;
constexpr std::uint8_t TypeWebPage = 40; // request and answer
constexpr std::uint8_t JoinInvalidThemeName = 10;

// Little-endian read of four bytes; every caller checks the length first.
std::uint32_t Uint32At(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// The theme name at the start of a join request; empty when it does not fit.
std::string JoinThemeName(const Bytes& payload)
{
    if (payload.size() < 2)
        return {};
    // A two-byte little-endian length comes before the name: bytes 03 00 'a' 'b' 'c' give "abc",
    // while a length beyond the payload gives an empty name.
    const std::size_t length = payload[0] | (payload[1] << 8);
    if (payload.size() < 2 + length)
        return {};
    return std::string(payload.begin() + 2, payload.begin() + 2 + static_cast<std::ptrdiff_t>(length));
}

void Send(PlatformConnection& connection, const OutgoingFrame& frame)
{
    connection.Send(frame.type, frame.payload);
}

constexpr std::uint32_t FinanceService = 5;
constexpr std::uint8_t FinanceStatus = 11;
constexpr std::uint8_t FinanceList = 12;
constexpr std::uint8_t FinanceGrant = 13;
constexpr std::uint8_t FinanceGrantAnswer = 14;
constexpr std::size_t GrantSlots = 7;

// What the finance service has left to grant, per base server.
struct FinanceState
{
    // All connections of a base server share one FinanceState, so the mutex guards the prizes and
    // the serial across them.
    std::mutex mutex;
    std::vector<PrizeItem> prizes;
    std::uint32_t serial = 0;
};

void PlayFinance(
    const FinanceRole& role, FinanceState& state, PlatformConnection& connection, const EnvelopeContent& envelope)
{
    auto send = [&](std::uint8_t type, const Bytes& content) {
        Send(connection, SessionFrames::Envelope(TypeServiceEnvelopeDown, FinanceService, type, content));
    };
    std::lock_guard lock(state.mutex);
    switch (envelope.innerType)
    {
    case FinanceStatus:
        send(FinanceStatus, {role.status});
        return;
    case FinanceList:
    {
        // Each list request gets a new serial, and prizes go out in pieces of itemsPerPiece (at
        // least 1), with the last piece flagged. Five prizes at two per piece give pieces of 2, 2
        // and 1. With no prizes, the do loop still sends one empty piece marked last.
        const std::uint32_t serial = ++state.serial;
        const std::size_t per = std::max<std::size_t>(role.itemsPerPiece, 1);
        std::size_t sent = 0;
        do
        {
            const std::size_t count = std::min(per, state.prizes.size() - sent);
            const std::vector<PrizeItem> piece(state.prizes.begin() + static_cast<std::ptrdiff_t>(sent),
                state.prizes.begin() + static_cast<std::ptrdiff_t>(sent + count));
            sent += count;
            send(FinanceList, FinanceFrames::PrizeListPiece(serial, sent == state.prizes.size(), piece));
        } while (sent < state.prizes.size());
        return;
    }
    case FinanceGrant:
    {
        // A grant request holds seven four-byte ids. Zero matches nothing, and each prize that is
        // found is removed, so it is granted only once: ids 101, 0, 101 grant 101 a single time.
        if (!role.answerGrants || envelope.content.size() < GrantSlots * 4)
            return;
        std::vector<std::uint32_t> granted;
        for (std::size_t i = 0; i < GrantSlots; ++i)
        {
            const std::uint32_t id = Uint32At(envelope.content, i * 4);
            auto found = std::find_if(state.prizes.begin(), state.prizes.end(),
                [id](const PrizeItem& item) { return id != 0 && item.id == id; });
            if (found == state.prizes.end())
                continue;
            granted.push_back(id);
            state.prizes.erase(found);
        }
        // The answer is sent even when nothing matched; all its slots are then zero.
        send(FinanceGrantAnswer, FinanceFrames::GrantAnswer(granted));
        return;
    }
    default:
        return;
    }
}

std::uint16_t Uint16At(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The message service's answer to a room message or a whisper: false when
// the content is none of them.
bool PlayChat(const std::u16string& nickname, PlatformConnection& connection, const EnvelopeContent& envelope)
{
    constexpr std::uint32_t MessageService = 1;
    const Bytes& chat = envelope.content;
    if (envelope.target != MessageService || (envelope.innerType != 6 && envelope.innerType != 7))
        return false;
    // leading value, name, colour, style, kind, text, theme id, tail
    if (chat.size() < 6)
        return false;
    const std::size_t nameUnits = Uint16At(chat, 4);
    // The name is nameUnits UTF-16 units after its count at offset 4. Then come 4, 1 and 2 bytes
    // of colour, style and kind, the text with its own two-byte count, a four-byte theme id and
    // one tail byte. A 3-unit name puts the text count at 19, and a 2-unit text then puts the
    // theme id at 25, so the content must be exactly 30 bytes.
    const std::size_t textAt = 6 + 2 * nameUnits + 4 + 1 + 2;
    if (chat.size() < textAt + 2)
        return false;
    const std::size_t themeAt = textAt + 2 + 2 * Uint16At(chat, textAt);
    // Content of any other length is not taken as chat and falls through to the other handlers.
    if (chat.size() != themeAt + 4 + 1)
        return false;
    std::u16string name;
    for (std::size_t i = 0; i < nameUnits; ++i)
        name.push_back(static_cast<char16_t>(Uint16At(chat, 6 + 2 * i)));
    const std::uint32_t themeId = Uint32At(chat, themeAt);
    // A room message (6) is echoed back as 129. A whisper (7) to the user's own nickname comes
    // back as 130, and a whisper to anyone else is answered with 132, which carries the theme id,
    // a 1 and the target name.
    if (envelope.innerType == 6)
        Send(connection, SessionFrames::Envelope(TypeServiceEnvelopeDown, MessageService, 129, chat));
    else if (name == nickname)
        Send(connection, SessionFrames::Envelope(TypeServiceEnvelopeDown, MessageService, 130, chat));
    else
        Send(connection, SessionFrames::Envelope(TypeServiceEnvelopeDown, MessageService, 132,
                             WireBuilder().U32(themeId).U32(1).Wide(name).Get()));
    return true;
}

// The game role's answer to one frame of the client.
void PlayGames(const GameRole& role, const std::u16string& nickname, FinanceState& finance,
    std::atomic<std::uint32_t>& themeListSerial, PlatformConnection& connection, const PlatformFrame& frame)
{
    const Bytes& payload = frame.payload;
    switch (frame.type)
    {
    // Register gets one service-state frame per configured service, after the user record that
    // BaseRoleScript may already have sent.
    case TypeRegister:
        for (const auto& [service, state] : role.serviceStates)
            Send(connection, SessionFrames::ServiceState(service, state));
        return;
    case TypeThemeList:
    {
        const std::size_t per = std::max<std::size_t>(role.themesPerPiece, 1);
        // Each list has a serial of its own, as a client takes no second list
        // under one serial.
        const std::uint32_t serial = ++themeListSerial;
        std::size_t sent = 0;
        // With no themes, the loop still sends one empty piece marked last.
        do
        {
            const std::size_t count = std::min(per, role.themes.size() - sent);
            const std::vector<BaseTheme> piece(role.themes.begin() + static_cast<std::ptrdiff_t>(sent),
                role.themes.begin() + static_cast<std::ptrdiff_t>(sent + count));
            sent += count;
            Send(connection, SessionFrames::ThemeListPiece(serial, sent == role.themes.size(), piece));
        } while (sent < role.themes.size());
        return;
    }
    case TypeJoin:
    {
        // A matching theme answers with its own result and ids, unless answerJoin is off, in which
        // case nothing is sent. An unknown name gets JoinInvalidThemeName with zero ids.
        const std::string name = JoinThemeName(payload);
        for (const BaseTheme& theme : role.themes)
            if (theme.themeName == name)
            {
                if (!theme.answerJoin)
                    return;
                Send(connection, SessionFrames::PermitJoin(
                                     theme.joinResult, theme.gameIndex, theme.themeId, name, theme.themeTitle));
                return;
            }
        Send(connection, SessionFrames::PermitJoin(JoinInvalidThemeName, 0, 0, name, u""));
        return;
    }
    case TypeLeave:
        if (role.answerLeave && payload.size() >= 4)
        {
            // The last theme with that game index names the leave; an unknown index leaves the
            // name empty.
            const std::uint32_t index = Uint32At(payload, 0);
            std::string name;
            for (const BaseTheme& theme : role.themes)
                if (theme.gameIndex == index)
                    name = theme.themeName;
            Send(connection, SessionFrames::PermitLeave(false, index, name));
        }
        return;
    case TypeExchange:
        if (role.answerExchange && payload.size() >= 16)
            Send(connection, SessionFrames::ExchangeReply(0, Uint32At(payload, 0), Uint32At(payload, 4),
                                 Uint32At(payload, 8), Uint32At(payload, 8), Uint32At(payload, 12)));
        return;
    case TypeWebPage:
        if (role.answerWebPage && payload.size() >= 3)
            Send(connection, SessionFrames::WebPage(0, payload[1], payload[2] != 0, role.webPage));
        return;
    case TypeGameEnvelopeUp:
    case TypeServiceEnvelopeUp:
    {
        const bool game = frame.type == TypeGameEnvelopeUp;
        const std::optional<EnvelopeContent> envelope = ReadEnvelope(payload);
        if (!envelope)
            return;
        // Service envelopes try chat first, then finance. Either one ends the handling, so such
        // envelopes are neither echoed nor given scripted replies.
        if (!game && role.chatService && PlayChat(nickname, connection, *envelope))
            return;
        if (!game && role.finance.enabled && envelope->target == FinanceService)
        {
            PlayFinance(role.finance, finance, connection, *envelope);
            return;
        }
        const std::uint8_t down = game ? TypeGameEnvelopeDown : TypeServiceEnvelopeDown;
        // The echo goes out before the scripted replies. Game echoes shift the inner type by
        // echoTypeOffset, while service echoes keep it.
        if (game ? role.echoGameCommands : role.echoServiceCommands)
            Send(connection, SessionFrames::Envelope(down, envelope->target,
                                 static_cast<std::uint8_t>(envelope->innerType + (game ? role.echoTypeOffset : 0)),
                                 envelope->content));
        const std::vector<RoomReply>* replies = nullptr;
        // Game replies are keyed by inner type alone, service replies by target and inner type.
        if (game)
        {
            if (auto found = role.gameReplies.find(envelope->innerType); found != role.gameReplies.end())
                replies = &found->second;
        }
        else if (auto found = role.serviceReplies.find({envelope->target, envelope->innerType});
                 found != role.serviceReplies.end())
            replies = &found->second;
        if (replies)
            for (const RoomReply& reply : *replies)
                Send(connection, SessionFrames::Envelope(down, envelope->target, reply.type, reply.content));
        // An exchange command aimed at a known game index also gets an exchange reply with that
        // theme's id, after any echo and scripted replies.
        if (game && role.exchange.commandType != 0 && envelope->innerType == role.exchange.commandType)
            for (const BaseTheme& theme : role.themes)
                if (theme.gameIndex == envelope->target)
                {
                    const RoomExchange& exchange = role.exchange;
                    Send(connection, SessionFrames::ExchangeReply(exchange.result, exchange.source, exchange.target,
                                         exchange.sourceAmount, exchange.targetAmount, theme.themeId));
                    break;
                }
        return;
    }
    default:
        return;
    }
}
}

std::optional<EnvelopeContent> ReadEnvelope(const Bytes& payload)
{
    // An envelope is a four-byte target, an inner-type byte, a two-byte length and exactly that
    // many content bytes. Any other size is refused: a length of 3 needs a payload of exactly 10
    // bytes.
    if (payload.size() < 7)
        return std::nullopt;
    EnvelopeContent envelope;
    envelope.target = Uint32At(payload, 0);
    envelope.innerType = payload[4];
    const std::size_t length = payload[5] | (payload[6] << 8);
    if (payload.size() != 7 + length)
        return std::nullopt;
    envelope.content.assign(payload.begin() + 7, payload.end());
    return envelope;
}

namespace SessionFrames
{
OutgoingFrame PermitTransfer(std::uint8_t result, std::string_view address, std::uint16_t port)
{
    // A result byte, the address as text and the port; a rejection uses it with an empty address
    // and port 0.
    return {TypeTransfer, WireBuilder().U8(result).Text(std::string(address)).U16(port).Get()};
}

OutgoingFrame UserInfo(const BaseUser& user)
{
    WireBuilder writer;
    // the user record: name, nickname, account id, two small values, a
    // tagged text and one more text
    writer.Text(user.userName).Wide(user.nickname).U32(user.accountId).U8(0).U8(70).U8(1).Text("tag").Text("c");
    writer.U8(user.infoByte).U32(user.money);
    // the status: flag, three numbers, flag, date, byte, flag, date
    writer.U8(1).U32(11).U32(12).U32(13).U8(0).Date(2024, 5, 6).U8(9).U8(1).Date(2025, 1, 2);
    // the refill offer
    writer.U8(1).U32(2).U32(user.refillMarker).U32(4).U8(1);
    // the two recharge counters
    writer.U32(21).U32(22);
    // The credits list is counted in 16 bits. Each entry carries its type, name, prize code and
    // amount, then fixed zeros and a fixed date.
    writer.U16(static_cast<std::uint16_t>(user.credits.size()));
    for (const BaseCredit& credit : user.credits)
        writer.U32(credit.type)
            .Wide(credit.name)
            .Text(credit.prizeCode)
            .U32(credit.amount)
            .U32(0)
            .U64(0)
            .Date(2024, 1, 1);
    // a list of triples, a flag, the VIP level
    writer.U16(1).U32(1).U32(2).U32(3).U8(1).U32(user.vip);
    return {TypeUserInfo, writer.Get()};
}

OutgoingFrame PermitJoin(std::uint8_t result, std::uint32_t gameIndex, std::uint32_t themeId,
    const std::string& themeName, const std::u16string& title)
{
    return {TypeJoin, WireBuilder().U8(result).U32(gameIndex).U32(themeId).Text(themeName).Wide(title).Get()};
}

OutgoingFrame PermitLeave(bool rejected, std::uint32_t gameIndex, const std::string& themeName)
{
    WireBuilder writer;
    writer.U8(rejected ? 1 : 0).U32(gameIndex).U32(0).Text(themeName);
    // no refill offer
    writer.U8(0).U32(0).U32(0xFFFFFFFF).U32(1).U8(0);
    return {TypeLeave, writer.Get()};
}

OutgoingFrame ServiceState(std::uint8_t serviceType, std::uint8_t state)
{
    return {TypeServiceState, {serviceType, state}};
}

OutgoingFrame Envelope(std::uint8_t envelope, std::uint32_t target, std::uint8_t innerType, const Bytes& content)
{
    // This is the layout ReadEnvelope parses, so an echoed envelope keeps its target, inner type
    // and content.
    return {envelope,
        WireBuilder().U32(target).U8(innerType).U16(static_cast<std::uint16_t>(content.size())).Bytes(content).Get()};
}

OutgoingFrame WebPage(std::uint8_t result, std::uint8_t kind, bool flag, const std::string& page)
{
    WireBuilder writer;
    writer.U8(result).U8(kind).U8(flag ? 1 : 0).Text(page);
    return {TypeWebPage, writer.Get()};
}

OutgoingFrame ThemeListPiece(std::uint32_t serial, bool last, const std::vector<BaseTheme>& themes)
{
    WireBuilder writer;
    // Each theme entry carries its name, its title, an empty text, fixed numbers, and its custom
    // status with a 16-bit length.
    writer.U32(serial).U8(last ? 1 : 0).U16(static_cast<std::uint16_t>(themes.size()));
    for (const BaseTheme& theme : themes)
        writer.Text(theme.themeName)
            .Wide(theme.themeTitle)
            .Wide(u"")
            .U32(4)
            .U32(1)
            .U32(2)
            .U32(0)
            .U8(1)
            .U16(static_cast<std::uint16_t>(theme.customStatus.size()))
            .Bytes(theme.customStatus);
    return {TypeThemeList, writer.Get()};
}

OutgoingFrame ExchangeReply(std::uint8_t result, std::uint32_t source, std::uint32_t target, std::uint32_t sourceAmount,
    std::uint32_t targetAmount, std::uint32_t themeId)
{
    return {TypeExchangeReply,
        WireBuilder().U8(result).U32(0).U32(source).U32(target).U32(sourceAmount).U32(targetAmount).U32(themeId).Get()};
}
}

namespace RoomContent
{
Bytes Plain(const std::string& text)
{
    return WireBuilder().Text(text).Get();
}

Bytes Observer(std::uint8_t innerType, const std::vector<std::string>& texts)
{
    WireBuilder inner;
    for (const std::string& text : texts)
        inner.Text(text);
    // The texts are packed first so that their total size can come before them, as a 16-bit length
    // after the inner type.
    return WireBuilder().U8(innerType).U16(static_cast<std::uint16_t>(inner.Get().size())).Bytes(inner.Get()).Get();
}

Bytes Sequence(
    std::uint32_t serial, bool last, const std::vector<std::string>& items, const std::optional<std::string>& endText)
{
    WireBuilder writer;
    writer.U32(serial).U8(last ? 1 : 0).U16(static_cast<std::uint16_t>(items.size()));
    for (const std::string& item : items)
        writer.Text(item);
    // The end text, when given, follows the items and is not counted in the item count.
    if (endText)
        writer.Text(*endText);
    return writer.Get();
}
}

namespace FinanceFrames
{
Bytes PrizeListPiece(std::uint32_t serial, bool last, const std::vector<PrizeItem>& items)
{
    WireBuilder writer;
    writer.U32(serial).U8(last ? 1 : 0).U16(static_cast<std::uint16_t>(items.size()));
    for (const PrizeItem& item : items)
        writer.U32(item.id)
            .Text(item.prizeCode)
            .U32(item.amount)
            .U8(item.excluded ? 1 : 0)
            .Wide(item.description)
            .Date(2026, 1, 1)
            .Date(2026, 2, 1)
            .Date(2026, 3, 1)
            .U8(1);
    return writer.Get();
}

Bytes GrantAnswer(const std::vector<std::uint32_t>& ids)
{
    WireBuilder writer;
    for (std::size_t i = 0; i < GrantSlots; ++i)
        writer.U8(1).U32(i < ids.size() ? ids[i] : 0);
    return writer.Get();
}
}

void SessionLink::AwaitRegistration(std::function<void()> complete)
{
    std::lock_guard lock(m_mutex);
    // Only the latest waiting completion is kept; a second call replaces the first.
    m_complete = std::move(complete);
}

void SessionLink::Registered()
{
    std::function<void()> complete;
    {
        std::lock_guard lock(m_mutex);
        // The completion is taken out under the lock and run outside it, at most once, so later
        // registrations find nothing to run.
        complete = std::exchange(m_complete, nullptr);
    }
    if (complete)
        complete();
}

PlatformScript LoginRoleScript(LoginRole role, std::shared_ptr<SessionLink> link)
{
    PlatformScript script;
    auto requests = std::make_shared<std::atomic<std::size_t>>(0);
    script.onFrame = [role = std::move(role), link, requests](
                         PlatformConnection& connection, const PlatformFrame& frame) {
        if (frame.type != TypeTransfer)
            return;
        // The nth transfer request uses the nth answer, and once the list runs out the last answer
        // repeats. An empty list means a default-constructed answer. With answers {Reject,
        // Permit}, the first request is rejected and every later one permitted.
        const std::size_t index = (*requests)++;
        const TransferAnswer answer =
            role.answers.empty() ? TransferAnswer{} : role.answers[std::min(index, role.answers.size() - 1)];
        const OutgoingFrame permit = SessionFrames::PermitTransfer(0, role.baseAddress, role.basePort);
        switch (answer.kind)
        {
        case TransferAnswer::Kind::Permit:
            connection.Send(permit.type, permit.payload);
            if (role.completeWhenRegistered)
                link->AwaitRegistration([&connection] {
                    connection.Send(TypeComplete, {});
                    connection.Close();
                });
            return;
        case TransferAnswer::Kind::Reject:
        {
            const OutgoingFrame reject = SessionFrames::PermitTransfer(answer.result, "", 0);
            connection.Send(reject.type, reject.payload);
            return;
        }
        case TransferAnswer::Kind::PermitAndCancel:
            connection.Send(permit.type, permit.payload);
            connection.Send(TypeCancel, {});
            return;
        case TransferAnswer::Kind::Silence:
            return;
        case TransferAnswer::Kind::Close:
            connection.Close();
            return;
        }
    };
    return script;
}

PlatformScript BaseRoleScript(BaseRole role, std::shared_ptr<SessionLink> link)
{
    PlatformScript script;
    // The prize list and the theme-list serial are made once per script and shared by every
    // connection of that base server, so prizes granted to one connection stay gone for later
    // ones.
    auto finance = std::make_shared<FinanceState>();
    finance->prizes = role.games.finance.prizes;
    auto themeListSerial = std::make_shared<std::atomic<std::uint32_t>>(0);
    script.onFrame = [role = std::move(role), link, finance, themeListSerial](
                         PlatformConnection& connection, const PlatformFrame& frame) {
        // On register, the user record goes out before Registered wakes the login server's waiting
        // completion. Both branches still fall through to PlayGames and to the role's own onFrame.
        if (frame.type == TypeRegister && role.answerRegister)
        {
            const OutgoingFrame info = SessionFrames::UserInfo(role.user);
            connection.Send(info.type, info.payload);
            link->Registered();
        }
        else if (frame.type == TypeLogout && role.closeAfterLogout)
            connection.Close();
        PlayGames(role.games, role.user.nickname, *finance, *themeListSerial, connection, frame);
        if (role.onFrame)
            role.onFrame(connection, frame);
    };
    return script;
}

namespace
{
PlatformScript WithRole(PlatformScript role, PlatformScript script)
{
    // The result is the given script with its onFrame replaced by the role's; its other handlers,
    // such as onConfirmed, stay as they were.
    script.onFrame = std::move(role.onFrame);
    return script;
}
}

// LoginScript reads m_base.Port() when the login role leaves basePort at 0, so the base server
// must already exist when it runs.
FakePlatformSession::FakePlatformSession(
    LoginRole login, BaseRole base, PlatformScript loginScript, PlatformScript baseScript)
    : m_base(WithRole(BaseRoleScript(std::move(base), m_link), std::move(baseScript))),
      m_login(LoginScript(std::move(login), std::move(loginScript)))
{}

FakePlatformSession::FakePlatformSession(
    const std::string& loginAddress, std::uint16_t loginPort, LoginRole login, BaseRole base)
    : m_base(WithRole(BaseRoleScript(std::move(base), m_link), {})),
      m_login(LoginScript(std::move(login), {}), loginAddress, loginPort)
{}

FakePlatformSession::~FakePlatformSession()
{
    // Both servers are stopped in the destructor body, before any member goes away.
    m_base.Stop();
    m_login.Stop();
}

PlatformScript FakePlatformSession::LoginScript(LoginRole role, PlatformScript script)
{
    if (role.basePort == 0)
        role.basePort = m_base.Port();
    return WithRole(LoginRoleScript(std::move(role), m_link), std::move(script));
}

void FakePlatformSession::SetLoginRole(LoginRole role, PlatformScript script)
{
    // The replacement script is built the same way as in the constructors and shares the same
    // link, so registration on the base server still completes it.
    m_login.SetScript(LoginScript(std::move(role), std::move(script)));
}

void FakePlatformSession::SetBaseRole(BaseRole role, PlatformScript script)
{
    m_base.SetScript(WithRole(BaseRoleScript(std::move(role), m_link), std::move(script)));
}
}
