// The backup login: when a social-network sign-in cannot be used, the
// platform's web service is asked for a login code for the last account of
// that network, and the login goes on with it.

#include "Selvane/NetComp.h"

#include "Selvane/Environment.h"
#include "Selvane/WebReply.h"

#include "Orrin/TextFunctions.h"
#include "Vl2/JsonValue.h"
#include "cocos2d/network/HttpResponse.h"
#include "transfer/PercentEncode.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace Selvane
{
namespace
{
struct BackupKind
{
    int kind;
    // The login-code state a code leads to, and the login's error state.
    int codeState;
    int failState;
    // The "LAST_LOGIN_TYPE" value, which is also the member of
    // "LAST_LOGIN_ACCOUNT" holding the last account.
    const char* name;
    const char* failPrefix;
};

const BackupKind BackupKinds[] = {
    {NetComp::KIND_FACEBOOK, NetComp::LS_FB_CODE, NetComp::LS_FB_FAILED, "facebook", "FB_BackupLoginFail Fail msg:"},
    {NetComp::KIND_LINE, NetComp::LS_LINE_CODE, NetComp::LS_LINE_FAILED, "line", "LINE_BackupLoginFail Fail msg:"},
    {NetComp::KIND_APPLE, NetComp::LS_APPLE_CODE, NetComp::LS_APPLE_FAILED, "apple", "APPLE_BackupLoginFail Fail msg:"},
};

const BackupKind* FindBackupKind(int kind)
{
    for (const BackupKind& backup : BackupKinds)
        if (backup.kind == kind)
            return &backup;
    return nullptr;
}

// The server's answer when it knows no login code for the account.
const char* const NoLoginCode = "-99";
}

void NetComp::EnterBackupLogin()
{
    const std::string type = LoadGameData("LAST_LOGIN_TYPE");
    for (const BackupKind& backup : BackupKinds)
        if (type == backup.name)
            m_loginKind = backup.kind;
    const BackupKind* backup = FindBackupKind(m_loginKind);
    if (!backup)
    {
        // Only the social-network logins have a backup.
        RequestState(LS_IDLE);
        m_loginCode.clear();
        std::lock_guard lock(m_outcomeMutex);
        m_outcome->errorText.clear();
        return;
    }
    const std::string accounts = LoadGameData("LAST_LOGIN_ACCOUNT");
    if (accounts.empty())
    {
        m_backupFailed = true;
        RequestState(backup->failState);
        return;
    }
    // Not an object, or no such member: the last account is empty.
    std::string lastAccount;
    Vl2::JsonValue json;
    if (json.Parse(accounts).succeeded)
        json.TryGetString(backup->name, lastAccount);

    const WebDevice device = CurrentWebDevice();
    std::string errorText;
    {
        std::lock_guard lock(m_outcomeMutex);
        errorText = m_outcome->errorText;
    }
    const std::uint64_t serial = ++m_backupSerial;
    auto reply = [this, kind = backup->kind, serial](
                     cocos2d::network::HttpResponse* response) { OnBackupReply(kind, serial, response); };
    std::string url;
    std::map<std::string, std::string> form;
    using transfer::PercentEncode;
    if (backup->kind == KIND_FACEBOOK)
    {
        try
        {
            url = FacebookCheckAddress(device) +
                  Orrin::Format("&q_strLastAccount=%s&q_strLastErrorCode=%s&q_strLastErrorDesc=%s",
                      PercentEncode(lastAccount), PercentEncode(m_errorCodeText), PercentEncode(errorText));
        }
        catch (const std::runtime_error& error)
        {
            // The setting is no address format for these three texts.
            FailBackup(backup->kind, Orrin::TrimRight(error.what()));
            return;
        }
    }
    else
    {
        url = Setting(backup->kind == KIND_LINE ? "LineLogin" : "AppleLogin");
        form = FormFields({{"mode", "1"}, {"gametype", "Kesh"}, {"access_token", ""}, {"f_strSdkDeviceID", device.id},
            {"f_nSdkDeviceType", "1"}, {"f_nDeviceNo", device.number}, {"f_strLastAccount", lastAccount},
            {"f_strLastErrorCode", m_errorCodeText}, {"f_strLastErrorDesc", errorText}});
    }
    RequestState(LS_BACKUP_WAIT);
    if (!SendWebRequest(url, {}, backup->kind == KIND_FACEBOOK ? WebGet : WebPost, std::move(form), std::move(reply)))
        FailBackup(backup->kind, "no request queue");
}

void NetComp::StepBackupWait()
{
    if (Now() - m_stateEnteredAt < BackupLimit)
        return;
    // A late answer no longer counts.
    ++m_backupSerial;
    FailBackup(m_loginKind, "timed out");
}

void NetComp::OnBackupReply(int kind, std::uint64_t serial, cocos2d::network::HttpResponse* response)
{
    // Only the answer of the request still awaited; a release, a scene change
    // or a new backup login abandons it.
    const int state = m_state.GetState();
    if (serial != m_backupSerial || (state != LS_BACKUP_REQUEST && state != LS_BACKUP_WAIT))
        return;
    ++m_backupSerial;
    const BackupKind* backup = FindBackupKind(kind);
    if (!backup)
        return;
    if (!response || !response->isSucceed())
    {
        FailBackup(kind, response ? response->getErrorBuffer() : "");
        return;
    }
    const std::vector<char>& data = *response->getResponseData();
    std::string body(data.begin(), data.end());
    if (body == NoLoginCode)
    {
        m_backupFailed = true;
        Fail(backup->failState, "responseStr: -99");
        return;
    }
    m_loginCode = std::move(body);
    RequestState(backup->codeState);
}

void NetComp::FailBackup(int kind, const std::string& errorText)
{
    const BackupKind* backup = FindBackupKind(kind);
    if (!backup)
    {
        RequestState(LS_IDLE);
        return;
    }
    m_backupFailed = true;
    Fail(backup->failState, backup->failPrefix + errorText);
}
}
