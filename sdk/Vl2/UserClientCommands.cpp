// The base server's commands to the session, handled on the socket thread.

#include "Vl2/UserClientImpl.h"

#include "Vl2/CommandTable.h"

#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Format.h"
#include "Orrin/Trace.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace Vl2
{
namespace
{
// "gamesn.dat": its first word, printable ASCII, cut to this length.
constexpr std::size_t GameSerialLength = 19;
// At most this many bytes of the file are read; leading whitespace that fills them all leaves the
// serial empty.
constexpr std::size_t GameSerialFileLimit = 4096;

// What B2U_USER_INFO carries, read whole before any of it is kept.
struct UserInfoCommand
{
    // Every field is decoded into this temporary first, so a content cut short throws before any
    // session field changes.
    UserInfo info;
    std::uint8_t infoByte = 0;
    std::uint32_t money = 0;
    UserStatus status;
    RefillInfo refill;
    std::uint32_t rechargeA = 0;
    std::uint32_t rechargeB = 0;
    UserCurrenciesCredit credits;
    // Each entry holds exactly three 32-bit values, as ReadUserInfo builds it.
    std::vector<std::vector<std::uint32_t>> list;
    bool flag = false;
    std::uint32_t vip = 0;
};

// Uses its own reader from the content's first byte, so the fields are read in wire order
// regardless of any other reader over the same bytes.
UserInfoCommand ReadUserInfo(const unsigned char* content, std::uint16_t length)
{
    Orrin::MemoryReader reader(content, length);
    UserInfoCommand read;
    Deserialize(reader, read.info);
    read.infoByte = reader.ReadUint8();
    read.money = reader.ReadUint32();
    Deserialize(reader, read.status);
    Deserialize(reader, read.refill);
    read.rechargeA = reader.ReadUint32();
    read.rechargeB = reader.ReadUint32();
    Deserialize(reader, read.credits);
    // Up to 65535 entries of 12 bytes each; nothing is reserved, so a large count over a short
    // content throws at the first read past the end.
    const std::uint16_t count = reader.ReadUint16();
    for (std::uint16_t i = 0; i < count; ++i)
        read.list.push_back({reader.ReadUint32(), reader.ReadUint32(), reader.ReadUint32()});
    // Any nonzero byte counts as true.
    read.flag = reader.ReadUint8() != 0;
    read.vip = reader.ReadUint32();
    return read;
}
}

// One received base command: its type, its content and a reader over it.
struct ReceivedBaseCommand
{
    std::uint8_t type;
    // Not owned: handlers copy what they keep into their posted work rather than holding this
    // pointer.
    const unsigned char* content;
    std::uint16_t length;
    // Built over content and length, starting at the first byte of the content.
    Orrin::MemoryReader reader;
};

// The handlers of the base server's commands, one per command, on the socket
// thread. Each reads its content whole into copies before it keeps or posts
// anything. A malformed command has one report: the reader throws
// Orrin::Exception on a content cut short, which changes nothing here and
// makes the transceiver trace and refuse the command.
struct BaseCommandHandlers
{
    using Handler = void (*)(UserClient& client, ReceivedBaseCommand& received);

    static void ThemeList(UserClient& client, ReceivedBaseCommand& received)
    {
        // The list arrives in pieces; OnThemeListPiece collects them and reports only a complete
        // list.
        client.OnThemeListPiece(received.reader);
    }

    static void PermitJoinGame(UserClient& client, ReceivedBaseCommand& received)
    {
        PermitJoinGameContent permit;
        Deserialize(received.reader, permit);
        // The permit is copied into the posted work, which runs on the worker thread.
        client.PostCallback("UserClient::PermitJoinGame", [c = &client, permit] { c->PermitJoinGame(permit); });
    }

    static void PermitLeaveGame(UserClient& client, ReceivedBaseCommand& received)
    {
        Orrin::MemoryReader& reader = received.reader;
        const bool rejected = reader.ReadUint8() != 0;
        const std::uint32_t gameIndex = reader.ReadUint32();
        reader.ReadUint32(); // not used
        std::string themeName;
        Orrin::Deserialize(reader, themeName);
        RefillInfo refill;
        Deserialize(reader, refill);
        // The refill is stored at once on the socket thread while the leave itself is posted; the
        // text is traced only when an empty refill replaces a pending offer.
        client.TakeRefill(refill, "OnCommand B2U_PERMIT_LEAVE_GAME refill info does not take!!!!");
        client.PostCallback("UserClient::PermitLeaveGame", [c = &client, rejected, gameIndex, themeName] {
            c->PermitLeaveGame(rejected, gameIndex, themeName);
        });
    }

    static void GameDisconnect(UserClient& client, ReceivedBaseCommand& received)
    {
        const std::uint32_t gameIndex = received.reader.ReadUint32();
        // The formatted text names the posted work; the game client of that index is removed with
        // the disconnected reason.
        client.PostCallback(Orrin::Format("UserClient::DoGameDisconnect( %u )", gameIndex),
            [c = &client, gameIndex] { c->RemoveGameClient(gameIndex, LEAVE_GAME_DISCONNECTED); });
    }

    static void ServiceState(UserClient& client, ReceivedBaseCommand& received)
    {
        // Both values are single bytes, widened to 32 bits.
        const std::uint32_t serviceType = received.reader.ReadUint8();
        const std::uint32_t state = received.reader.ReadUint8();
        client.SetServiceState(serviceType, state);
    }

    static void KickedByAdmin(UserClient& client, ReceivedBaseCommand& received)
    {
        // The reason byte may be missing. Set here rather than in a posted
        // work, so that a server that kicks and closes at once is still
        // reported as a kick.
        if (received.reader.GetRemaining() >= 1 && received.reader.ReadUint8() != 0)
            client.m_disconnectReason = DISCONNECT_REASON_KICKED;
        // Posted whether or not the reason byte was present or nonzero, so every kick removes all
        // game clients.
        client.PostCallback(
            "UserClient::OnKickedByAdmin", [c = &client] { c->RemoveAllGameClients(LEAVE_GAME_KICKED); });
    }

    static void UserInfo(UserClient& client, ReceivedBaseCommand& received)
    {
        // Gets the raw content rather than the reader, because ReadUserInfo builds its own reader.
        client.OnUserInfo(received.content, received.length);
    }

    static void CurrencyInfo(UserClient& client, ReceivedBaseCommand& received)
    {
        client.OnCurrencyInfo(received.reader);
    }

    static void Money(UserClient& client, ReceivedBaseCommand& received) { client.OnMoney(received.reader); }

    static void ExchangeReply(UserClient& client, ReceivedBaseCommand& received)
    {
        Vl2::ExchangeReply reply;
        // Decoding first makes a malformed reply throw here; the reply is then written into a
        // fresh command of the same type and handed to the game client of its theme.
        Deserialize(received.reader, reply);
        Command command(BaseTransceiver::B2U_EXCHANGE_REPLY);
        command.Write(reply);
        client.PostCallback(Orrin::Format("UserClient::OnGameCommandByThemeId( %u )", reply.themeId),
            [c = &client, themeId = reply.themeId, command] { c->OnGameCommandByThemeId(themeId, command); });
    }

    static void ServiceAnnounce(UserClient& client, ReceivedBaseCommand& received)
    {
        client.ReceiveServiceAnnounce(received.reader);
    }

    static void ThemeListAgain(UserClient& client, ReceivedBaseCommand&)
    {
        std::vector<ThemeInfo> themes;
        {
            // The stored list is copied under the lock and reported after it is released, since
            // callbacks never run under a session lock; before any list is complete it is empty.
            std::lock_guard lock(client.m_userDataLock);
            themes = client.m_themes;
        }
        client.CallThemeList(themes);
    }

    static void CareerStats(UserClient& client, ReceivedBaseCommand& received)
    {
        Orrin::MemoryReader& reader = received.reader;
        std::string gameName;
        Orrin::Deserialize(reader, gameName);
        const std::uint8_t result = reader.ReadUint8();
        // The size is at most 65535, so the buffer is bounded; Read throws when fewer bytes
        // remain.
        const std::uint16_t size = reader.ReadUint16();
        std::vector<unsigned char> data(size);
        reader.Read(data.data(), size);
        client.PostCallback("UserClient::ReplyCareerStats",
            [c = &client, gameName, result, data] { c->ReplyCareerStats(gameName, result, data); });
    }

    static void UserStatus(UserClient& client, ReceivedBaseCommand& received)
    {
        Vl2::UserStatus status;
        Deserialize(received.reader, status);
        // Both counters are read before anything is posted, so a short content posts neither
        // update.
        const std::uint32_t counterA = received.reader.ReadUint32();
        const std::uint32_t counterB = received.reader.ReadUint32();
        client.PostCallback("UserClient::UpdateUserStatus", [c = &client, status] {
            std::lock_guard lock(c->m_userDataLock);
            *c->m_userStatus = status;
        });
        client.PostCallback("UserClient::UpdateContestRecharge", [c = &client, counterA, counterB] {
            std::lock_guard lock(c->m_userDataLock);
            *c->m_contestRecharge = ContestRecharge{counterA, counterB, Orrin::DateTime()};
        });
    }

    // The text, the flagged text and the page.
    static void WebPage(UserClient& client, ReceivedBaseCommand& received)
    {
        // The command type decides whether OnWebPage reads a flag byte.
        client.OnWebPage(received.type, received.reader);
    }

    static void NotifyLeaveGame(UserClient& client, ReceivedBaseCommand& received)
    {
        const std::uint32_t gameIndex = received.reader.ReadUint32();
        // The reason is one byte, widened to 32 bits.
        const std::uint32_t reason = received.reader.ReadUint8();
        client.PostCallback("UserClient::NotifyLeaveGame",
            [c = &client, gameIndex, reason] { c->RemoveGameClient(gameIndex, reason); });
    }

    static void GameProclaim(UserClient& client, ReceivedBaseCommand& received)
    {
        client.ReceiveGameProclaim(received.reader);
    }

    static void TapjoyState(UserClient& client, ReceivedBaseCommand& received)
    {
        const std::uint8_t value = received.reader.ReadUint8();
        // Runs the callback directly on the socket thread instead of posting it; the value is
        // passed only for the failure trace.
        client.CallDirect("IUserClientCallbacks::OnTapjoyState() throws", value,
            [c = &client, value] { c->m_callbacks.OnTapjoyState(value != 0); });
    }

    static void DepositValue(UserClient& client, ReceivedBaseCommand& received)
    {
        const std::uint32_t value = received.reader.ReadUint32();
        // The cast only feeds the trace line: a value of 3000000000 is traced as -1294967296.
        client.CallDirect("IUserClientCallbacks::OnReceiveDepositValue() throws", static_cast<std::int32_t>(value),
            [c = &client, value] { c->m_callbacks.OnReceiveDepositValue(value); });
    }

    static void LoginCount(UserClient& client, ReceivedBaseCommand& received)
    {
        const std::uint32_t value = received.reader.ReadUint32();
        client.CallDirect("IUserClientCallbacks::OnReceiveLoginCount() throws", static_cast<std::int32_t>(value),
            [c = &client, value] { c->m_callbacks.OnReceiveLoginCount(value); });
    }

    // A game's or service's command wrapped for the session: the target, then the command.
    static std::pair<std::uint32_t, Command> ReadWrapped(ReceivedBaseCommand& received)
    {
        // The layout is a 32-bit target followed by the nested command.
        const std::uint32_t target = received.reader.ReadUint32();
        Command inner;
        Deserialize(received.reader, inner);
        return {target, std::move(inner)};
    }

    static void GameCommand(UserClient& client, ReceivedBaseCommand& received)
    {
        auto [target, inner] = ReadWrapped(received);
        // Init-captures copy the structured bindings, which a lambda cannot name in its capture
        // list before C++20.
        client.PostCallback(Orrin::Format("UserClient::OnGameCommand( %u )", target),
            [c = &client, target = target, inner = inner] { c->OnGameCommand(target, inner); });
    }

    static void PassCommandFromGame(UserClient& client, ReceivedBaseCommand& received)
    {
        auto [target, inner] = ReadWrapped(received);
        client.PostCallback(Orrin::Format("UserClient::OnPassCommand( %u )", target),
            [c = &client, target = target, inner = inner] { c->OnPassCommandFromGame(target, inner); });
    }

    static void ServiceCommand(UserClient& client, ReceivedBaseCommand& received)
    {
        auto [target, inner] = ReadWrapped(received);
        // The traced name also carries the inner command's type.
        client.PostCallback(Orrin::Format("UserClient::OnServiceCommand( %u, %u )", target, inner.GetType()),
            [c = &client, target = target, inner = inner] { c->OnServiceCommand(target, inner); });
    }

    static void PassCommandFromService(UserClient& client, ReceivedBaseCommand& received)
    {
        auto [target, inner] = ReadWrapped(received);
        client.PostCallback(Orrin::Format("UserClient::OnPassCommandFromService( %u )", target),
            [c = &client, target = target, inner = inner] { c->OnPassCommandFromService(target, inner); });
    }

    // The handler of the type, or null for a type this session does not know.
    static Handler Find(std::uint8_t type)
    {
        // B2U_WEB_TEXT, B2U_WEB_TEXT_FLAGGED and B2U_WEB_PAGE share one handler; a type not in
        // this table yields a null handler.
        static constexpr std::pair<std::uint8_t, Handler> table[] = {
            {BaseTransceiver::B2U_THEME_LIST, &ThemeList},
            {BaseTransceiver::B2U_PERMIT_JOIN_GAME, &PermitJoinGame},
            {BaseTransceiver::B2U_PERMIT_LEAVE_GAME, &PermitLeaveGame},
            {BaseTransceiver::B2U_GAME_DISCONNECT, &GameDisconnect},
            {BaseTransceiver::B2U_SERVICE_STATE, &ServiceState},
            {BaseTransceiver::B2U_KICKED_BY_ADMIN, &KickedByAdmin},
            {BaseTransceiver::B2U_USER_INFO, &UserInfo},
            {BaseTransceiver::B2U_CURRENCY_INFO, &CurrencyInfo},
            {BaseTransceiver::B2U_MONEY, &Money},
            {BaseTransceiver::B2U_EXCHANGE_REPLY, &ExchangeReply},
            {BaseTransceiver::B2U_SERVICE_ANNOUNCE, &ServiceAnnounce},
            {BaseTransceiver::B2U_THEME_LIST_AGAIN, &ThemeListAgain},
            {BaseTransceiver::B2U_CAREER_STATS, &CareerStats},
            {BaseTransceiver::B2U_USER_STATUS, &UserStatus},
            {BaseTransceiver::B2U_WEB_TEXT, &WebPage},
            {BaseTransceiver::B2U_NOTIFY_LEAVE_GAME, &NotifyLeaveGame},
            {BaseTransceiver::B2U_WEB_TEXT_FLAGGED, &WebPage},
            {BaseTransceiver::B2U_GAME_PROCLAIM, &GameProclaim},
            {BaseTransceiver::B2U_WEB_PAGE, &WebPage},
            {BaseTransceiver::B2U_TAPJOY_STATE, &TapjoyState},
            {BaseTransceiver::B2U_DEPOSIT_VALUE, &DepositValue},
            {BaseTransceiver::B2U_LOGIN_COUNT, &LoginCount},
            {BaseTransceiver::B2U_GAME_COMMAND, &GameCommand},
            {BaseTransceiver::B2U_PASS_COMMAND_FROM_GAME, &PassCommandFromGame},
            {BaseTransceiver::B2U_SERVICE_COMMAND, &ServiceCommand},
            {BaseTransceiver::B2U_PASS_COMMAND_FROM_SERVICE, &PassCommandFromService},
        };
        return FindHandler(table, type);
    }
};

void UserClient::OnCommand(std::uint8_t type, const unsigned char* content, std::uint16_t length)
{
    // Every base command must arrive on the socket thread's sequence.
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    const BaseCommandHandlers::Handler handler = BaseCommandHandlers::Find(type);
    // An unknown type is traced with its length and dropped without reading its content.
    if (!handler)
    {
        // Holding the trace mutex keeps the warning and its detail line together.
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::UserClient::OnCommand", "Unknown command");
        Orrin::Trace::WriteInfo("  commandType: %u, length: %u", type, length);
        return;
    }
    ReceivedBaseCommand received{type, content, length, Orrin::MemoryReader(content, length)};
    handler(*this, received);
}

void UserClient::OnThemeListPiece(Orrin::MemoryReader& reader)
{
    // Only when ReadPiece reports the list complete are the items taken and the receiver reset for
    // the next list.
    if (!m_themeReceiver.ReadPiece(reader))
        return;
    std::vector<ThemeInfo> themes;
    m_themeReceiver.GetItems(themes);
    m_themeReceiver.Reset();
    {
        std::lock_guard lock(m_userDataLock);
        // The stored copy is what B2U_THEME_LIST_AGAIN reports again; the callback runs after the
        // lock is released.
        m_themes = themes;
    }
    CallThemeList(themes);
}

void UserClient::CallThemeList(const std::vector<ThemeInfo>& themes)
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    CheckNoSessionLockHeld();
    // A throw from the application is caught and traced, so it does not reach the transceiver as a
    // refused command.
    const Orrin::ExceptionCatcher catcher([&] { m_callbacks.OnReceiveThemeList(themes); });
    if (catcher.IsCaught())
        Orrin::Trace::WriteWarning(
            "FAIL: %s - %s", "Vl2::UserClient::OnCommand", "IUserClientCallbacks::OnReceiveThemeList() throws");
}

void UserClient::OnCurrencyInfo(Orrin::MemoryReader& reader)
{
    struct Item
    {
        std::uint32_t currencyType;
        std::u16string name;
        std::string prizeCode;
        std::uint32_t secondNumber;
        std::uint64_t number64;
    };
    const std::uint16_t count = reader.ReadUint16();
    std::vector<Item> items;
    // Capped by the bytes left, since each item needs more than one byte; a count of 65535 over 40
    // bytes reserves 40.
    items.reserve(std::min<std::size_t>(count, reader.GetRemaining()));
    for (std::uint16_t i = 0; i < count; ++i)
    {
        Item item;
        item.currencyType = reader.ReadUint32();
        Orrin::Deserialize(reader, item.name);
        Orrin::Deserialize(reader, item.prizeCode);
        item.secondNumber = reader.ReadUint32();
        item.number64 = reader.ReadUint64();
        items.push_back(std::move(item));
    }
    // All items are read before the lock is taken, so a short content changes no credit.
    std::lock_guard lock(m_userDataLock);
    for (Item& item : items)
    {
        std::int32_t index = -1;
        Currency::Find(*m_currencyCredits, item.currencyType, index);
        // A currency type the credits do not list is skipped; for a listed one, only its name,
        // prize code and the two numbers are replaced, and its amount is kept.
        if (index < 0)
            continue;
        UserCurrencyCredit& credit = m_currencyCredits->credits[static_cast<std::size_t>(index)];
        credit.currencyName = std::move(item.name);
        credit.prizeCode = std::move(item.prizeCode);
        credit.secondNumber = item.secondNumber;
        credit.number64 = item.number64;
    }
}

void UserClient::OnMoney(Orrin::MemoryReader& reader)
{
    // The money is always replaced, while only the amounts of currency types already in the
    // credits are updated; other received entries are ignored.
    const std::uint32_t money = reader.ReadUint32();
    UserCurrenciesCredit received;
    Deserialize(reader, received);
    std::lock_guard lock(m_userDataLock);
    *m_money = money;
    for (const UserCurrencyCredit& entry : received.credits)
    {
        std::int32_t index = -1;
        Currency::Find(*m_currencyCredits, entry.currencyType, index);
        if (index >= 0)
            m_currencyCredits->credits[static_cast<std::size_t>(index)].amount = entry.amount;
    }
}

void UserClient::OnWebPage(std::uint8_t type, Orrin::MemoryReader& reader)
{
    const std::uint8_t result = reader.ReadUint8();
    const std::uint8_t kind = reader.ReadUint8();
    // Layout: result, kind, a flag byte for B2U_WEB_PAGE only, then the text; B2U_WEB_TEXT gives
    // false and B2U_WEB_TEXT_FLAGGED gives true.
    bool flag = type == BaseTransceiver::B2U_WEB_TEXT_FLAGGED;
    if (type == BaseTransceiver::B2U_WEB_PAGE)
        flag = reader.ReadUint8() != 0;
    std::string text;
    Orrin::Deserialize(reader, text);
    // The whole content is read before the result is checked, so a short content throws even when
    // the result is a failure; a failure is traced without any callback.
    if (result != 0)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::UserClient::OnCommand", "Request web page url failes");
        Orrin::Trace::WriteInfo("   result :%d, kind : %d", result, kind);
        return;
    }
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    CheckNoSessionLockHeld();
    const Orrin::ExceptionCatcher catcher([&] { m_callbacks.OnReplyWebPage(text, kind, flag); });
    if (catcher.IsCaught())
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "FAIL: %s - %s", "Vl2::UserClient::OnCommand", "IUserClientCallbacks::OnReplyWebPage() throws");
        Orrin::Trace::WriteInfo("  username :%s, result :%d, kind : %d", GetUserName(), result, kind);
    }
}

void UserClient::ReplyCareerStats(
    const std::string& gameName, std::uint8_t result, const std::vector<unsigned char>& data)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    std::uint32_t queryResult = 0;
    std::vector<unsigned char> given;
    // Result 0 passes the data with query result 0; results 1 to 3 become 2 to 4 with empty data,
    // so result 2 is reported as 3.
    if (result == 0)
        given = data;
    else if (result >= 1 && result <= 3)
    {
        queryResult = result + 1u;
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::UserClient::ReplyCareerStats", "Query career stats failed");
        Orrin::Trace::WriteInfo("  gameName: %s, queryResult: %d", gameName, static_cast<std::int32_t>(queryResult));
    }
    else
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::UserClient::ReplyCareerStats", "Unknown reply career stats");
        Orrin::Trace::WriteInfo("  gameName: %s, type: %d", gameName, result);
        return;
    }
    // Runs on the worker thread, so the check only confirms that no session lock is held during
    // the callback.
    CheckNoSessionLockHeld();
    const Orrin::ExceptionCatcher catcher([&] { m_callbacks.OnReplyCareerStats(gameName, queryResult, given); });
    if (catcher.IsCaught())
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::UserClient::ReplyCareerStats", "OnReplyCareerStats() threw");
        Orrin::Trace::WriteInfo("  gameName: %s, queryResult: %d", gameName, static_cast<std::int32_t>(queryResult));
    }
}

// Shared by the direct callbacks of single-value commands; the value only appears in the failure
// trace.
template <typename Callback>
void UserClient::CallDirect(const char* failure, std::int32_t value, Callback callback)
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    CheckNoSessionLockHeld();
    const Orrin::ExceptionCatcher catcher(callback);
    if (!catcher.IsCaught())
        return;
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("FAIL: %s - %s", "Vl2::UserClient::OnCommand", failure);
    Orrin::Trace::WriteInfo("  result :%d", value);
}

void UserClient::OnUserInfo(const unsigned char* content, std::uint16_t length)
{
    // a command that does not decode whole changes nothing
    UserInfoCommand read = ReadUserInfo(content, length);
    {
        // The user name is kept under the parameters lock, taken and released before the user data
        // lock, so the two locks are never held together.
        std::lock_guard lock(m_parametersLock);
        *m_userName = read.info.userName;
    }
    {
        std::lock_guard lock(m_userDataLock);
        *m_userInfo = std::move(read.info);
        *m_userInfoByte = read.infoByte;
        *m_money = read.money;
        *m_userStatus = read.status;
        // The recharge counters are set one by one and the date reset, like B2U_USER_STATUS does.
        m_contestRecharge->counterA = read.rechargeA;
        m_contestRecharge->counterB = read.rechargeB;
        m_contestRecharge->date = Orrin::DateTime();
        *m_currencyCredits = std::move(read.credits);
        *m_userInfoList = std::move(read.list);
        *m_userInfoFlag = read.flag;
        *m_vip = read.vip;
        // Any marker other than NoRefill marks an offer pending; an empty refill clears a pending
        // offer and traces that it was not taken; the refill is stored either way.
        if (read.refill.marker != RefillInfo::NoRefill)
            *m_refillPending = true;
        else if (*m_refillPending)
        {
            std::lock_guard traceLock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteInfo("OnCommand B2U_USER_INFO ");
            Orrin::Trace::WriteInfo("refill info does not take!!!!");
            *m_refillPending = false;
        }
        *m_refillInfo = read.refill;
    }
    // Each user information command also queues the game serial, after every lock is released.
    SendGameSerial();
}

void UserClient::TakeRefill(const RefillInfo& refill, const char* overwritten)
{
    std::lock_guard lock(m_userDataLock);
    // The same pending rule as in OnUserInfo, with the caller's trace text.
    if (refill.marker != RefillInfo::NoRefill)
        *m_refillPending = true;
    else if (*m_refillPending)
    {
        Orrin::Trace::WriteInfo(overwritten);
        *m_refillPending = false;
    }
    *m_refillInfo = refill;
}

void UserClient::SetInstallationFolder(const std::string& folder)
{
    std::lock_guard lock(m_parametersLock);
    *m_installationFolder = folder;
}

void UserClient::SendGameSerial()
{
    std::string folder;
    {
        std::lock_guard lock(m_parametersLock);
        folder = *m_installationFolder;
    }
    // An empty folder means the current folder at the time of the call.
    const std::filesystem::path path =
        (folder.empty() ? std::filesystem::current_path() : std::filesystem::path(folder)) / "gamesn.dat";
    std::string serial;
    // A missing or unreadable file leaves the serial empty, and the empty serial is still queued.
    std::ifstream file(path, std::ios::binary);
    if (file)
    {
        // bounded: a word longer than the serial is cut, a huge file is not read
        std::string head(GameSerialFileLimit, '\0');
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(file.gcount()));
        std::size_t i = 0;
        // Leading whitespace is skipped; "  ABC123\n" gives "ABC123".
        while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i])))
            ++i;
        for (; i < head.size() && !std::isspace(static_cast<unsigned char>(head[i])); ++i)
        {
            const auto c = static_cast<unsigned char>(head[i]);
            // The check runs over the whole word, past the length cut too, so one bad byte
            // anywhere in the word empties the serial.
            if (c < 0x21 || c > 0x7E)
            {
                serial.clear(); // not a serial this client ever wrote
                break;
            }
            // Characters after the 19th are dropped: a 25-character word sends its first 19.
            if (serial.size() < GameSerialLength)
                serial.push_back(static_cast<char>(c));
        }
    }
    QueueBaseCommand(Command(BaseTransceiver::U2B_GAME_SERIAL, serial));
}

}
