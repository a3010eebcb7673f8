// The base server's commands to the session, handled on the socket thread.

#include "Vl2/UserClientImpl.h"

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
constexpr std::uint8_t B2U_THEME_LIST = 17;
constexpr std::uint8_t B2U_PERMIT_JOIN_GAME = 18;
constexpr std::uint8_t B2U_PERMIT_LEAVE_GAME = 19;
constexpr std::uint8_t B2U_GAME_DISCONNECT = 20;
constexpr std::uint8_t B2U_SERVICE_STATE = 21;
constexpr std::uint8_t B2U_KICKED_BY_ADMIN = 22;
constexpr std::uint8_t B2U_USER_INFO = 23;
constexpr std::uint8_t B2U_CURRENCY_INFO = 24;
constexpr std::uint8_t B2U_MONEY = 25;
constexpr std::uint8_t B2U_EXCHANGE_REPLY = 28;
constexpr std::uint8_t B2U_SERVICE_ANNOUNCE = 29;
constexpr std::uint8_t B2U_THEME_LIST_AGAIN = 30;
constexpr std::uint8_t B2U_CAREER_STATS = 31;
constexpr std::uint8_t B2U_USER_STATUS = 32;
constexpr std::uint8_t B2U_WEB_TEXT = 33;
constexpr std::uint8_t B2U_NOTIFY_LEAVE_GAME = 34;
constexpr std::uint8_t B2U_WEB_TEXT_FLAGGED = 35;
constexpr std::uint8_t B2U_GAME_PROCLAIM = 36;
constexpr std::uint8_t B2U_WEB_PAGE = 40;
constexpr std::uint8_t B2U_TAPJOY_STATE = 41;
constexpr std::uint8_t B2U_DEPOSIT_VALUE = 42;
constexpr std::uint8_t B2U_LOGIN_COUNT = 43;
constexpr std::uint8_t B2U_GAME_COMMAND = 128;
constexpr std::uint8_t B2U_PASS_COMMAND_FROM_GAME = 129;
constexpr std::uint8_t B2U_SERVICE_COMMAND = 160;
constexpr std::uint8_t B2U_PASS_COMMAND_FROM_SERVICE = 161;

constexpr std::uint8_t U2B_GAME_SERIAL = 24;
constexpr std::uint8_t ExchangeCommandType = 28;

// "gamesn.dat": its first word, printable ASCII, cut to this length.
constexpr std::size_t GameSerialLength = 19;
constexpr std::size_t GameSerialFileLimit = 4096;

// What base command 23 carries, read whole before any of it is kept.
struct UserInfoCommand
{
    UserInfo info;
    std::uint8_t infoByte = 0;
    std::uint32_t money = 0;
    UserStatus status;
    RefillInfo refill;
    std::uint32_t rechargeA = 0;
    std::uint32_t rechargeB = 0;
    UserCurrenciesCredit credits;
    std::vector<std::vector<std::uint32_t>> list;
    bool flag = false;
    std::uint32_t vip = 0;
};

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
    const std::uint16_t count = reader.ReadUint16();
    for (std::uint16_t i = 0; i < count; ++i)
        read.list.push_back({reader.ReadUint32(), reader.ReadUint32(), reader.ReadUint32()});
    read.flag = reader.ReadUint8() != 0;
    read.vip = reader.ReadUint32();
    return read;
}
}

void UserClient::OnCommand(std::uint8_t type, const unsigned char* content, std::uint16_t length)
{
    // Every command is read whole into copies before anything is kept or
    // posted: a short content throws from here and changes nothing.
    Orrin::MemoryReader reader(content, length);
    switch (type)
    {
    case B2U_THEME_LIST:
        OnThemeListPiece(reader);
        return;
    case B2U_PERMIT_JOIN_GAME:
    {
        PermitJoinGameContent permit;
        Deserialize(reader, permit);
        PostCallback("UserClient::PermitJoinGame", [this, permit] { PermitJoinGame(permit); });
        return;
    }
    case B2U_PERMIT_LEAVE_GAME:
    {
        const bool rejected = reader.ReadUint8() != 0;
        const std::uint32_t gameIndex = reader.ReadUint32();
        reader.ReadUint32(); // not used
        std::string themeName;
        Orrin::Deserialize(reader, themeName);
        RefillInfo refill;
        Deserialize(reader, refill);
        TakeRefill(refill, "OnCommand B2U_PERMIT_LEAVE_GAME refill info does not take!!!!");
        PostCallback("UserClient::PermitLeaveGame",
            [this, rejected, gameIndex, themeName] { PermitLeaveGame(rejected, gameIndex, themeName); });
        return;
    }
    case B2U_GAME_DISCONNECT:
    {
        const std::uint32_t gameIndex = reader.ReadUint32();
        PostCallback(Orrin::Format("UserClient::DoGameDisconnect( %u )", gameIndex),
            [this, gameIndex] { RemoveGameClient(gameIndex, LEAVE_GAME_DISCONNECTED); });
        return;
    }
    case B2U_SERVICE_STATE:
    {
        const std::uint32_t serviceType = reader.ReadUint8();
        const std::uint32_t state = reader.ReadUint8();
        SetServiceState(serviceType, state);
        return;
    }
    case B2U_KICKED_BY_ADMIN:
        // Set here rather than in a posted work, so that a server that kicks
        // and closes at once is still reported as a kick.
        if (length >= 1 && content[0] != 0)
            m_disconnectReason = DISCONNECT_REASON_KICKED;
        PostCallback("UserClient::OnKickedByAdmin", [this] { RemoveAllGameClients(LEAVE_GAME_KICKED); });
        return;
    case B2U_USER_INFO:
        OnUserInfo(content, length);
        return;
    case B2U_CURRENCY_INFO:
        OnCurrencyInfo(reader);
        return;
    case B2U_MONEY:
        OnMoney(reader);
        return;
    case B2U_EXCHANGE_REPLY:
    {
        ExchangeReply reply;
        Deserialize(reader, reply);
        Command command(ExchangeCommandType);
        command.Write(reply);
        PostCallback(Orrin::Format("UserClient::OnGameCommandByThemeId( %u )", reply.themeId),
            [this, themeId = reply.themeId, command] { OnGameCommandByThemeId(themeId, command); });
        return;
    }
    case B2U_SERVICE_ANNOUNCE:
        ReceiveServiceAnnounce(reader);
        return;
    case B2U_THEME_LIST_AGAIN:
    {
        std::vector<ThemeInfo> themes;
        {
            std::lock_guard lock(m_userDataLock);
            themes = m_themes;
        }
        CallThemeList(themes);
        return;
    }
    case B2U_CAREER_STATS:
    {
        std::string gameName;
        Orrin::Deserialize(reader, gameName);
        const std::uint8_t result = reader.ReadUint8();
        const std::uint16_t size = reader.ReadUint16();
        std::vector<unsigned char> data(size);
        reader.Read(data.data(), size);
        PostCallback("UserClient::ReplyCareerStats",
            [this, gameName, result, data] { ReplyCareerStats(gameName, result, data); });
        return;
    }
    case B2U_USER_STATUS:
    {
        UserStatus status;
        Deserialize(reader, status);
        const std::uint32_t counterA = reader.ReadUint32();
        const std::uint32_t counterB = reader.ReadUint32();
        PostCallback("UserClient::UpdateUserStatus", [this, status] {
            std::lock_guard lock(m_userDataLock);
            m_userStatus = status;
        });
        PostCallback("UserClient::UpdateContestRecharge", [this, counterA, counterB] {
            std::lock_guard lock(m_userDataLock);
            m_contestRecharge = ContestRecharge{counterA, counterB, Orrin::DateTime()};
        });
        return;
    }
    case B2U_WEB_TEXT:
    case B2U_WEB_TEXT_FLAGGED:
    case B2U_WEB_PAGE:
        OnWebPage(type, reader);
        return;
    case B2U_NOTIFY_LEAVE_GAME:
    {
        const std::uint32_t gameIndex = reader.ReadUint32();
        const std::uint32_t reason = reader.ReadUint8();
        PostCallback("UserClient::NotifyLeaveGame", [this, gameIndex, reason] { RemoveGameClient(gameIndex, reason); });
        return;
    }
    case B2U_GAME_PROCLAIM:
        ReceiveGameProclaim(reader);
        return;
    case B2U_TAPJOY_STATE:
    {
        const std::uint8_t value = reader.ReadUint8();
        CallDirect("IUserClientCallbacks::OnTapjoyState() throws", value,
            [this, value] { m_callbacks.OnTapjoyState(value != 0); });
        return;
    }
    case B2U_DEPOSIT_VALUE:
    {
        const std::uint32_t value = reader.ReadUint32();
        CallDirect("IUserClientCallbacks::OnReceiveDepositValue() throws", static_cast<std::int32_t>(value),
            [this, value] { m_callbacks.OnReceiveDepositValue(value); });
        return;
    }
    case B2U_LOGIN_COUNT:
    {
        const std::uint32_t value = reader.ReadUint32();
        CallDirect("IUserClientCallbacks::OnReceiveLoginCount() throws", static_cast<std::int32_t>(value),
            [this, value] { m_callbacks.OnReceiveLoginCount(value); });
        return;
    }
    case B2U_GAME_COMMAND:
    case B2U_PASS_COMMAND_FROM_GAME:
    case B2U_SERVICE_COMMAND:
    case B2U_PASS_COMMAND_FROM_SERVICE:
    {
        const std::uint32_t target = reader.ReadUint32();
        Command inner;
        Deserialize(reader, inner);
        if (type == B2U_GAME_COMMAND)
            PostCallback(Orrin::Format("UserClient::OnGameCommand( %u )", target),
                [this, target, inner] { OnGameCommand(target, inner); });
        else if (type == B2U_PASS_COMMAND_FROM_GAME)
            PostCallback(Orrin::Format("UserClient::OnPassCommand( %u )", target),
                [this, target, inner] { OnPassCommandFromGame(target, inner); });
        else if (type == B2U_SERVICE_COMMAND)
            PostCallback(Orrin::Format("UserClient::OnServiceCommand( %u, %u )", target, inner.GetType()),
                [this, target, inner] { OnServiceCommand(target, inner); });
        else
            PostCallback(Orrin::Format("UserClient::OnPassCommandFromService( %u )", target),
                [this, target, inner] { OnPassCommandFromService(target, inner); });
        return;
    }
    default:
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::UserClient::OnCommand", "Unknown command");
        Orrin::Trace::WriteInfo("  commandType: %u, length: %u", type, length);
        return;
    }
    }
}

void UserClient::OnThemeListPiece(Orrin::MemoryReader& reader)
{
    if (!m_themeReceiver.ReadPiece(reader))
        return;
    std::vector<ThemeInfo> themes;
    m_themeReceiver.GetItems(themes);
    m_themeReceiver.Reset();
    {
        std::lock_guard lock(m_userDataLock);
        m_themes = themes;
    }
    CallThemeList(themes);
}

void UserClient::CallThemeList(const std::vector<ThemeInfo>& themes)
{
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
    std::lock_guard lock(m_userDataLock);
    for (Item& item : items)
    {
        std::int32_t index = -1;
        Currency::Find(m_currencyCredits, item.currencyType, index);
        if (index < 0)
            continue;
        UserCurrencyCredit& credit = m_currencyCredits.credits[static_cast<std::size_t>(index)];
        credit.currencyName = std::move(item.name);
        credit.prizeCode = std::move(item.prizeCode);
        credit.secondNumber = item.secondNumber;
        credit.number64 = item.number64;
    }
}

void UserClient::OnMoney(Orrin::MemoryReader& reader)
{
    const std::uint32_t money = reader.ReadUint32();
    UserCurrenciesCredit received;
    Deserialize(reader, received);
    std::lock_guard lock(m_userDataLock);
    m_money = money;
    for (const UserCurrencyCredit& entry : received.credits)
    {
        std::int32_t index = -1;
        Currency::Find(m_currencyCredits, entry.currencyType, index);
        if (index >= 0)
            m_currencyCredits.credits[static_cast<std::size_t>(index)].amount = entry.amount;
    }
}

void UserClient::OnWebPage(std::uint8_t type, Orrin::MemoryReader& reader)
{
    const std::uint8_t result = reader.ReadUint8();
    const std::uint8_t kind = reader.ReadUint8();
    bool flag = type == B2U_WEB_TEXT_FLAGGED;
    if (type == B2U_WEB_PAGE)
        flag = reader.ReadUint8() != 0;
    std::string text;
    Orrin::Deserialize(reader, text);
    if (result != 0)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::UserClient::OnCommand", "Request web page url failes");
        Orrin::Trace::WriteInfo("   result :%d, kind : %d", result, kind);
        return;
    }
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
    std::uint32_t queryResult = 0;
    std::vector<unsigned char> given;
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
    const Orrin::ExceptionCatcher catcher([&] { m_callbacks.OnReplyCareerStats(gameName, queryResult, given); });
    if (catcher.IsCaught())
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::UserClient::ReplyCareerStats", "OnReplyCareerStats() threw");
        Orrin::Trace::WriteInfo("  gameName: %s, queryResult: %d", gameName, static_cast<std::int32_t>(queryResult));
    }
}

template <typename Callback>
void UserClient::CallDirect(const char* failure, std::int32_t value, Callback callback)
{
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
        std::lock_guard lock(m_parametersLock);
        m_userName = read.info.userName;
    }
    {
        std::lock_guard lock(m_userDataLock);
        m_userInfo = std::move(read.info);
        m_userInfoByte = read.infoByte;
        m_money = read.money;
        m_userStatus = read.status;
        m_contestRecharge.counterA = read.rechargeA;
        m_contestRecharge.counterB = read.rechargeB;
        m_contestRecharge.date = Orrin::DateTime();
        m_currencyCredits = std::move(read.credits);
        m_userInfoList = std::move(read.list);
        m_userInfoFlag = read.flag;
        m_vip = read.vip;
        if (read.refill.marker != RefillInfo::NoRefill)
            m_refillPending = true;
        else if (m_refillPending)
        {
            std::lock_guard traceLock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteInfo("OnCommand B2U_USER_INFO ");
            Orrin::Trace::WriteInfo("refill info does not take!!!!");
            m_refillPending = false;
        }
        m_refillInfo = read.refill;
    }
    SendGameSerial();
}

void UserClient::TakeRefill(const RefillInfo& refill, const char* overwritten)
{
    std::lock_guard lock(m_userDataLock);
    if (refill.marker != RefillInfo::NoRefill)
        m_refillPending = true;
    else if (m_refillPending)
    {
        Orrin::Trace::WriteInfo(overwritten);
        m_refillPending = false;
    }
    m_refillInfo = refill;
}

void UserClient::SetInstallationFolder(const std::string& folder)
{
    std::lock_guard lock(m_parametersLock);
    m_installationFolder = folder;
}

void UserClient::SendGameSerial()
{
    std::string folder;
    {
        std::lock_guard lock(m_parametersLock);
        folder = m_installationFolder;
    }
    const std::filesystem::path path =
        (folder.empty() ? std::filesystem::current_path() : std::filesystem::path(folder)) / "gamesn.dat";
    std::string serial;
    std::ifstream file(path, std::ios::binary);
    if (file)
    {
        // bounded: a word longer than the serial is cut, a huge file is not read
        std::string head(GameSerialFileLimit, '\0');
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(file.gcount()));
        std::size_t i = 0;
        while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i])))
            ++i;
        for (; i < head.size() && !std::isspace(static_cast<unsigned char>(head[i])); ++i)
        {
            const auto c = static_cast<unsigned char>(head[i]);
            if (c < 0x21 || c > 0x7E)
            {
                serial.clear(); // not a serial this client ever wrote
                break;
            }
            if (serial.size() < GameSerialLength)
                serial.push_back(static_cast<char>(c));
        }
    }
    QueueBaseCommand(Command(U2B_GAME_SERIAL, serial));
}

}
