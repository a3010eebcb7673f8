/*
 * Assembles a loopback platform for login tests. The constructor starts the brand server with a
 * script that answers login replies, then the session's login and base servers at LoginAddress on
 * the brand port, a verify server that sends a picture of the code and judges answers, and an HTTP
 * route that answers registration with a fixed JSON reply. SettingsSection gives a client the
 * ports and URL to reach them, and RoomRole supplies a ready-made base server.
 */
#include "TestSupport/FakePlatform.h"

#include "TestSupport/WireBuilder.h"

#include "Orrin/HexText.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace TestSupport
{
namespace
{
constexpr std::uint8_t VerifyPictureCommand = 11;
constexpr std::uint8_t VerifyResultCommand = 12;
constexpr std::uint8_t VerifyRefusalCommand = 13;
constexpr std::size_t VerifyPictureSize = 1536;
constexpr std::size_t VerifyResultSize = 76;
constexpr std::size_t VerifyAnswerSize = 24;

// Reads four bytes at the offset as a little-endian value; the caller must make sure they fit.
std::uint32_t Uint32Of(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// The brand role: after the confirm it asks for the reply record; an account
// login (reply type 1) with other credentials than the scripted ones is
// refused, any other login gets the login value and the login server's
// address.
PlatformScript BrandRole(const FakePlatformAccount& account, std::uint16_t port)
{
    PlatformScript script;
    script.onConfirmed = [](PlatformConnection& connection) { connection.Send(16, Bytes(4, 0)); };
    // Every copy of the frame handler shares this set of connection ids already answered, so each
    // connection gets at most one answer to frame 30 or 31.
    auto replied = std::make_shared<std::set<std::uint32_t>>();
    script.onFrame = [account, port, replied](PlatformConnection& connection, const PlatformFrame& frame) {
        if ((frame.type != 30 && frame.type != 31) || !replied->insert(connection.Id()).second)
            return;
        const Bytes record = connection.Record();
        // Reply type 1 in the first four payload bytes marks an account login; a shorter payload
        // counts as another kind of login.
        const bool accountLogin = frame.payload.size() >= 4 && Uint32Of(frame.payload, 0) == 1;
        // A reply record that carries a verify server's result (offset 4) is
        // let through once the credentials match.
        if (accountLogin && (LoginRecord::TextAt(record, LoginRecord::UserNameOffset, 17) != account.account ||
                                LoginRecord::TextAt(record, LoginRecord::PasswordOffset, 15) != account.password))
        {
            // A wrong account or password gets only the refusal, and because the connection
            // already counts as answered, a second try on it gets nothing.
            const OutgoingFrame refusal = BrandFrames::Reply(FakePlatform::WrongPasswordResult);
            connection.Send(refusal.type, refusal.payload);
            return;
        }
        for (const OutgoingFrame& out : {BrandFrames::LoginResult(account.loginValue),
                 BrandFrames::Address("Velmora2", FakePlatform::LoginAddress, port)})
            connection.Send(out.type, out.payload);
    };
    return script;
}

PlatformScript VerifyRole(const FakePlatformAccount& account, std::atomic<int>& accepted, std::atomic<int>& refused)
{
    PlatformScript script;
    script.onConfirmed = [code = account.verifyCode](PlatformConnection& connection) {
        connection.Send(VerifyPictureCommand, FakePlatform::VerifyPicture(code));
    };
    script.onFrame = [account, &accepted, &refused](PlatformConnection& connection, const PlatformFrame& frame) {
        // An answer is at least 24 bytes: a name in the first 20, read up to its first zero, then
        // the code as a little-endian value at offset 20. Shorter frames are ignored.
        if (frame.type != VerifyPictureCommand || frame.payload.size() < VerifyAnswerSize)
            return;
        const std::string name(reinterpret_cast<const char*>(frame.payload.data()),
            strnlen(reinterpret_cast<const char*>(frame.payload.data()), 20));
        if (name != account.account || Uint32Of(frame.payload, 20) != account.verifyCode)
        {
            ++refused;
            connection.Send(VerifyRefusalCommand, {});
            return;
        }
        ++accepted;
        // The result holds 0x5A at byte 0, the login value little-endian in bytes 4-7, bytes 8-74
        // each set to its own index, and byte 75 left zero.
        Bytes result(VerifyResultSize, 0);
        result[0] = 0x5A;
        for (std::size_t i = 0; i < 4; ++i)
            result[4 + i] = static_cast<unsigned char>(account.loginValue >> (8 * i));
        for (std::size_t i = 8; i < 75; ++i)
            result[i] = static_cast<unsigned char>(i);
        connection.Send(VerifyResultCommand, result);
    };
    return script;
}

std::string JsonText(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
}

FakePlatform::FakePlatform(FakePlatformAccount account, BaseRole base) : m_account(std::move(account))
{
    m_brand = std::make_unique<FakePlatformServer>();
    // The brand script needs the brand server's port, so it is set after the server has started.
    m_brand->SetScript(BrandRole(m_account, m_brand->Port()));
    // The session's login server listens at LoginAddress on the brand server's port, so it must be
    // built after the brand server.
    m_session = std::make_unique<FakePlatformSession>(LoginAddress, m_brand->Port(), LoginRole{}, std::move(base));
    m_verify = std::make_unique<FakePlatformServer>(VerifyRole(m_account, m_verifyAccepted, m_verifyRefused));
    const std::string reply = "{\"RETURN_CODE\":0,\"RETURN_MESSAGE\":\"ok\",\"RESULT\":{\"WebDeviceNoString\":\"123\","
                              "\"WebDeviceID\":\"dev-abc\",\"AccountList\":[{\"Type\":\"guest\",\"LoginCode\":\"x\"},"
                              "{\"Type\":\"master\",\"LoginCode\":" +
                              JsonText(m_account.guestLoginCode) + "}]}}";
    HttpReply answer;
    answer.body = reply;
    m_http.Route("POST", RegistrationPath, answer);
}

// The brand and verify servers are stopped here, before any member is destroyed, while the
// counters their scripts update still exist.
FakePlatform::~FakePlatform()
{
    m_brand->Stop();
    m_verify->Stop();
}

std::string FakePlatformAccount::LoginCode(
    const std::string& type, const std::string& userName, const std::string& password)
{
    // The span is 32 bytes: up to 16 bytes of user name at 0, with byte 16 left zero, and up to 14
    // bytes of password at 17, with byte 31 left zero. Type "02" therefore gives "02" followed by
    // 64 uppercase hex digits.
    Bytes span(32, 0);
    std::copy_n(userName.begin(), std::min<std::size_t>(userName.size(), 16), span.begin());
    std::copy_n(password.begin(), std::min<std::size_t>(password.size(), 14), span.begin() + 17);
    return type + Orrin::ToUpperHex(span.data(), span.size());
}

std::uint16_t FakePlatform::BrandPort() const
{
    return m_brand->Port();
}

std::string FakePlatform::SettingsSection(const std::string& initGameName) const
{
    // The client gets the brand port as its login port, the verify port for both verify addresses,
    // and the registration URL.
    const std::string port = std::to_string(m_brand->Port());
    return "<loginIP>127.0.0.1</loginIP><loginPort>" + port + "</loginPort><gameId>7</gameId>" + "<initGameName>" +
           initGameName + "</initGameName>" + "<verifyIp1>127.0.0.1</verifyIp1>" +
           "<verifyIp2>127.0.0.1</verifyIp2><verifyPort>" + std::to_string(m_verify->Port()) + "</verifyPort>" +
           "<guestWebDeviceUrl>" + RegistrationUrl() + "</guestWebDeviceUrl>";
}

BaseRole FakePlatform::RoomRole()
{
    BaseRole base;
    base.user.credits = {BaseCredit{7, 0, "00060005", u"Gem"}};
    GameRole& games = base.games;
    games.themes = {{RoomTheme, u"Drovik table", RoomThemeId, 0}};
    games.serviceStates = {{5, 1}, {static_cast<std::uint8_t>(RoomService), 1}};
    games.gameReplies[RoomSitCommand] = {
        {RoomPlainReply, RoomContent::Plain("{\"seat\":1}")},
        {RoomObserverReply,
            RoomContent::Observer(RoomObserverInner, {"seats", "{\"player\":\"Nick\"}", "{\"player\":\"Robot\"}"})},
        {RoomSequenceReply, RoomContent::Sequence(1, true, {"{\"tile\":1}", "{\"tile\":2}"}, "{\"count\":2}")},
    };
    // 1-9 of characters, two 1 of dots, 9 of bamboo and the white dragon; the red one drawn.
    games.gameReplies[RoomDealCommand] = {
        {RoomHandReply, RoomContent::Plain("{\"hand\":[0,1,2,3,4,5,6,7,8,16,16,40,52],\"drawn\":54}")}};
    games.exchange.commandType = RoomExchangeCommand;
    games.serviceReplies[{RoomService, 1}] = {{2, RoomContent::Plain("{\"items\":[\"lantern\"]}")}};
    games.finance.enabled = true;
    games.finance.prizes = {{101, "00060005", 100, false, u"Daily bonus"}, {102, "00060005", 50, false, u"Login gift"}};
    return base;
}

Bytes FakePlatform::VerifyPicture(std::uint32_t code)
{
    Bytes picture(VerifyPictureSize, 0);
    // One dark pixel per unit of each digit along the top rows.
    for (int digit = 0; digit < 4; ++digit)
    {
        // The divisor picks the thousands, hundreds, tens and units digit in turn; for 4321 the
        // values are 4, 3, 2 and 1.
        const std::uint32_t value = (code / (digit == 0 ? 1000 : digit == 1 ? 100 : digit == 2 ? 10 : 1)) % 10;
        const int x = digit * 16 + 2;
        // Each digit marks value+1 pixels down column x (2, 18, 34 or 50), at most 24 rows. x/16
        // picks one of four 384-byte bands in reverse order, and x%16 is always 2, so code 4321
        // darkens 5, 4, 3 and 2 pixels.
        for (std::uint32_t y = 0; y < value + 1 && y < 24; ++y)
            picture[static_cast<std::size_t>((3 - x / 16) * 384 + y * 16 + x % 16)] = 0xFF;
    }
    return picture;
}
}
