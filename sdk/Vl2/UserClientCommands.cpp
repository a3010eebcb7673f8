// The base server's commands to the session, handled on the socket thread.

#include "Vl2/UserClientImpl.h"

#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Trace.h"

#include <mutex>

namespace Vl2
{
namespace
{
constexpr std::uint8_t B2U_KICKED_BY_ADMIN = 22;
constexpr std::uint8_t B2U_USER_INFO = 23;
constexpr std::uint8_t B2U_TAPJOY_STATE = 41;
constexpr std::uint8_t B2U_DEPOSIT_VALUE = 42;
constexpr std::uint8_t B2U_LOGIN_COUNT = 43;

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
    switch (type)
    {
    case B2U_KICKED_BY_ADMIN:
        // Set here rather than in a posted work, so that a server that kicks
        // and closes at once is still reported as a kick.
        if (length >= 1 && content[0] != 0)
            m_disconnectReason = DISCONNECT_REASON_KICKED;
        return;
    case B2U_USER_INFO:
        OnUserInfo(content, length);
        return;
    case B2U_TAPJOY_STATE:
    {
        Orrin::MemoryReader reader(content, length);
        const std::uint8_t value = reader.ReadUint8();
        CallDirect("IUserClientCallbacks::OnTapjoyState() throws", value,
            [this, value] { m_callbacks.OnTapjoyState(value != 0); });
        return;
    }
    case B2U_DEPOSIT_VALUE:
    {
        Orrin::MemoryReader reader(content, length);
        const std::uint32_t value = reader.ReadUint32();
        CallDirect("IUserClientCallbacks::OnReceiveDepositValue() throws", static_cast<std::int32_t>(value),
            [this, value] { m_callbacks.OnReceiveDepositValue(value); });
        return;
    }
    case B2U_LOGIN_COUNT:
    {
        Orrin::MemoryReader reader(content, length);
        const std::uint32_t value = reader.ReadUint32();
        CallDirect("IUserClientCallbacks::OnReceiveLoginCount() throws", static_cast<std::int32_t>(value),
            [this, value] { m_callbacks.OnReceiveLoginCount(value); });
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

void UserClient::OnReceiveDiagnosticCommand(const DiagnosticInfo& info)
{
    // no game of this session takes diagnostics yet
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::UserClient::OnReceiveDiagnosticCommand", "Game client not found");
    Orrin::Trace::WriteInfo("  gameIndex: %u", info.index);
}
}
