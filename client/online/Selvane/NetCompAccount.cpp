// The account web services the scripts call outside the login: member
// registration, nickname registration and a suggested nickname. Each answers
// on a function of the reply table given with its call.
#include "Selvane/NetComp.h"

#include "Selvane/DebugComp.h"
#include "Selvane/Environment.h"
#include "Selvane/WebReply.h"

#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "Orrin/TextEncoding.h"
#include "Vl2/JsonValue.h"
#include "Vl2/VlLoginTransceiver.h"
#include "luabridge/LuaException.h"
#include "transfer/PercentEncode.h"

#include <stdexcept>

namespace Selvane
{
namespace
{
// Each request answers on exactly one of these fields of the caller's reply table, whatever the
// outcome.
const char* const RegisterReply = "OnRegisterReponse";
const char* const NicknameReply = "OnRegisterNicknameReponse";
const char* const RandomNicknameReply = "OnRegisterRandomNicknameReponse";
// The state given to the script on every local failure; a well-formed reply passes the server's
// own STATE text instead.
const char* const Failed = "-1";

// Calls table:field(state, text) when the field is a function; a script error
// goes to the error sink, not to the request queue.
void Answer(const luabridge::LuaRef& table, const char* field, const std::string& state, const std::string& text)
{
    // Both a missing function and a throwing script end here, so a reply callback never throws
    // back into the code that invoked it.
    try
    {
        luabridge::LuaRef function = table[field];
        if (function.isFunction())
            function(table, state, text);
        else
            DebugComp::ReportError("Selvane::NetComp", 0, std::string("the reply table has no function ") + field);
    }
    catch (const luabridge::LuaException& error)
    {
        DebugComp::ReportError("Selvane::NetComp", 0, std::string(field) + ": " + error.what());
    }
}

// The reply's STATE and MESSAGE among the root's children, the last of each
// counting; the state stays "-1" without one.
std::pair<std::string, std::string> StateAndMessage(const ReplyXml& xml)
{
    // Starting from the failure state means a reply with no STATE still reads as failed; a root
    // holding only MESSAGE "busy" yields ("-1", "busy").
    std::pair<std::string, std::string> result{Failed, ""};
    xml.ForEachRootChild([&result](const std::string& name, const std::string& text) {
        if (name == "STATE")
            result.first = text;
        else if (name == "MESSAGE")
            result.second = text;
    });
    return result;
}
}

void NetComp::RegisterMember(const std::string& id, const std::string& password, const std::string& passwordCheck,
    const std::string& email, const std::string& guid, const std::string& registerCode,
    const luabridge::LuaRef& replyTable)
{
    // A non-table gets no answer at all, since it has no function that could be called.
    if (!replyTable.isTable())
        return;
    // The consent flag and the area code are fixed; the other six fields come straight from the
    // script's arguments.
    auto fields = FormFields({{"f_bConsent", "true"}, {"f_strID", id}, {"f_strPasswordTemp", password},
        {"f_strPasswordTempCheck", passwordCheck}, {"f_strRegisterEMail", email}, {"f_strAreaCode", "TW"},
        {"f_strGuid", guid}, {"f_strRegisterCode", registerCode}});
    // The lambda keeps its own LuaRef copy, so the table stays referenced until the reply arrives
    // after this call has returned.
    const bool sent = SendWebRequest(Setting("registerUrl"), {"Referer:" + Setting("referUrl")}, WebPost,
        std::move(fields), [table = replyTable](cocos2d::network::HttpResponse* response) {
            if (!ReplySucceeded(response))
                return Answer(table, RegisterReply, Failed, ReplyError(response));
            // The register reply is parsed as it arrives, unlike the nickname reply, which is
            // converted from Big5 first.
            const ReplyXml xml(ReplyBody(response));
            if (!xml.IsValid())
                return Answer(table, RegisterReply, Failed, "parse xml error");
            const auto [state, message] = StateAndMessage(xml);
            Answer(table, RegisterReply, state, message);
        });
    // An unqueued request never runs its callback, so the script is answered synchronously here
    // instead.
    if (!sent)
        Answer(replyTable, RegisterReply, Failed, "no request queue");
}

void NetComp::RegisterNickname(int avatarNo, const std::string& nickname, const luabridge::LuaRef& replyTable)
{
    if (!replyTable.isTable())
        return;
    // The nickname address carries what the login server's last answer said;
    // before any login there is no such answer.
    std::string loginResult;
    // A brand login supplies its last result message; with only a user client the request goes
    // ahead with an empty result, and only having neither is refused.
    if (m_brandLogin)
        loginResult = m_brandLogin->GetResultMessage();
    else if (!m_userClient)
        return Answer(replyTable, NicknameReply, Failed, "not logged in");

    const std::vector<std::string> headers{"Referer:" + Setting("nicknameReferer")};
    std::string big5Nickname;
    try
    {
        // Conversion happens before anything is sent, so a nickname that cannot be encoded in Big5
        // sends no request.
        big5Nickname = Orrin::Utf8ToBig5(nickname);
    }
    catch (const Orrin::Exception& error)
    {
        // This answer uses "-100" rather than the usual "-1", so the script can tell an
        // unencodable nickname apart from other failures.
        Answer(replyTable, NicknameReply, "-100", "");
        DebugComp::ReportException(error, "Selvane::NetComp::RegisterNickname", 2652);
        return;
    }
    std::string url;
    try
    {
        // The setting is a format with one placeholder, filled with the percent-encoded login
        // result.
        url = Orrin::Format(Setting("nicknameRegister"), transfer::PercentEncode(loginResult));
    }
    catch (const std::runtime_error&)
    {
        return Answer(replyTable, NicknameReply, Failed, "the nickname address takes no one value");
    }
    // The avatar number is sent as decimal text and the nickname as Big5 bytes.
    auto fields = FormFields({{"f_nAvatraNo", std::to_string(avatarNo)}, {"f_strNickname", big5Nickname}});
    const bool sent = SendWebRequest(
        url, headers, WebPost, std::move(fields), [table = replyTable](cocos2d::network::HttpResponse* response) {
            if (!ReplySucceeded(response))
                return Answer(table, NicknameReply, Failed, ReplyError(response));
            std::string body;
            try
            {
                // The reply body is Big5 and is converted to UTF-8 before XML parsing; a body that
                // cannot be converted fails with an empty message.
                body = Orrin::Big5ToUtf8(ReplyBody(response));
            }
            catch (const Orrin::Exception&)
            {
                return Answer(table, NicknameReply, Failed, "");
            }
            const ReplyXml xml(body);
            if (!xml.IsValid())
                return Answer(table, NicknameReply, Failed, "");
            const auto [state, message] = StateAndMessage(xml);
            Answer(table, NicknameReply, state, message);
        });
    if (!sent)
        Answer(replyTable, NicknameReply, Failed, "no request queue");
}

void NetComp::RequestRandomNickname(const luabridge::LuaRef& replyTable)
{
    if (!replyTable.isTable())
        return;
    const bool sent = SendWebRequest(
        Setting("randomNickname"), {}, WebGet, {}, [table = replyTable](cocos2d::network::HttpResponse* response) {
            if (!ReplySucceeded(response))
                return Answer(table, RandomNicknameReply, Failed, ReplyError(response));
            const std::string body = ReplyBody(response);
            // An empty body is answered as a failure without any attempt to parse it.
            if (body.empty())
                return Answer(table, RandomNicknameReply, Failed, "");
            std::string nickname;
            try
            {
                Vl2::JsonValue reply;
                // A parse failure or a missing strNickname leaves nickname empty, which then takes
                // the failure answer below.
                if (reply.Parse(Orrin::Big5ToUtf8(body)).succeeded)
                    reply.TryGetString("strNickname", nickname);
            }
            catch (const Orrin::Exception&)
            {
                nickname.clear();
            }
            if (nickname.empty())
                return Answer(table, RandomNicknameReply, Failed, "");
            // Success uses the fixed state "0" and passes the nickname as the text.
            Answer(table, RandomNicknameReply, "0", nickname);
        });
    if (!sent)
        Answer(replyTable, RandomNicknameReply, Failed, "no request queue");
}
}
