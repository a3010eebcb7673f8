#include "TestSupport/FakePlatformServer.h"

#include "TestSupport/WireBuilder.h"

#include <algorithm>
#include <atomic>

namespace TestSupport
{
namespace
{
constexpr std::uint8_t TypeTransfer = 17;    // request and permit
constexpr std::uint8_t TypeCancel = 19;
constexpr std::uint8_t TypeComplete = 20;
constexpr std::uint8_t TypeLogout = 21;
constexpr std::uint8_t TypeRegister = 22;
constexpr std::uint8_t TypeUserInfo = 23;
}

namespace SessionFrames
{
OutgoingFrame PermitTransfer(std::uint8_t result, std::string_view address, std::uint16_t port)
{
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
    writer.U16(static_cast<std::uint16_t>(user.credits.size()));
    for (const auto& [type, amount] : user.credits)
        writer.U32(type).Wide(u"coin").Text("0001A002").U32(amount).U32(0).U64(0).Date(2024, 1, 1);
    // a list of triples, a flag, the VIP level
    writer.U16(1).U32(1).U32(2).U32(3).U8(1).U32(user.vip);
    return {TypeUserInfo, writer.Get()};
}
}

void SessionLink::AwaitRegistration(std::function<void()> complete)
{
    std::lock_guard lock(m_mutex);
    m_complete = std::move(complete);
}

void SessionLink::Registered()
{
    std::function<void()> complete;
    {
        std::lock_guard lock(m_mutex);
        complete = std::exchange(m_complete, nullptr);
    }
    if (complete)
        complete();
}

PlatformScript LoginRoleScript(LoginRole role, std::shared_ptr<SessionLink> link)
{
    PlatformScript script;
    auto requests = std::make_shared<std::atomic<std::size_t>>(0);
    script.onFrame = [role = std::move(role), link, requests](PlatformConnection& connection, const PlatformFrame& frame) {
        if (frame.type != TypeTransfer)
            return;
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
    script.onFrame = [role = std::move(role), link](PlatformConnection& connection, const PlatformFrame& frame) {
        if (frame.type == TypeRegister && role.answerRegister)
        {
            const OutgoingFrame info = SessionFrames::UserInfo(role.user);
            connection.Send(info.type, info.payload);
            link->Registered();
        }
        else if (frame.type == TypeLogout && role.closeAfterLogout)
            connection.Close();
        if (role.onFrame)
            role.onFrame(connection, frame);
    };
    return script;
}

namespace
{
PlatformScript WithRole(PlatformScript role, PlatformScript script)
{
    script.onFrame = std::move(role.onFrame);
    return script;
}
}

FakePlatformSession::FakePlatformSession(
    LoginRole login, BaseRole base, PlatformScript loginScript, PlatformScript baseScript)
    : m_base(WithRole(BaseRoleScript(std::move(base), m_link), std::move(baseScript)))
    , m_login(LoginScript(std::move(login), std::move(loginScript)))
{
}

FakePlatformSession::~FakePlatformSession()
{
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
    m_login.SetScript(LoginScript(std::move(role), std::move(script)));
}

void FakePlatformSession::SetBaseRole(BaseRole role, PlatformScript script)
{
    m_base.SetScript(WithRole(BaseRoleScript(std::move(role), m_link), std::move(script)));
}
}
