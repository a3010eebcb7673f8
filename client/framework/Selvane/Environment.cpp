/*
 * Runs the component that decides which environment the client runs in and gets its settings file.
 * CanInit is polled and drives m_state: it waits until the resource and file managers are ready,
 * then reads the environment name and starts downloading the settings. A download that parses
 * replaces the local copy. A failed one is retried, then the content host is asked of a backup
 * host, and at last the local copy is used; each path ends in ES_READY. Each download carries a
 * number, so answers to an abandoned one are ignored.
 */
#include "Selvane/Environment.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/CompServices.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "Orrin/Exception.h"
#include "Orrin/TickCount.h"
#include "Orrin/Trace.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/network/Downloader.h"
#include "cocos2d/network/HttpResponse.h"
#include "luabridge/Namespace.h"
#include "os/ReplacingFile.h"

#include <tinyxml2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace Selvane
{
namespace
{
std::shared_ptr<CompMgr> FrameworkCompMgr()
{
    // Without the root instance there is no component manager, and CanInit keeps waiting.
    Baal* root = Baal::GetInstance();
    return root ? root->GetCompMgr() : nullptr;
}

std::shared_ptr<Environment> GetFrameworkEnvironment()
{
    return FindComp<Environment>(COMP_ENVIRONMENT);
}

// The text of the root element's first child element; empty when the text is
// no document or lacks that element or its text.
std::string FirstChildText(const std::string& text)
{
    // Whitespace is kept, so a backup answer whose element text has spaces or line breaks around
    // the host fails IsHostName.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return {};
    const tinyxml2::XMLElement* root = document.RootElement();
    const tinyxml2::XMLElement* child = root ? root->FirstChildElement() : nullptr;
    const char* value = child ? child->GetText() : nullptr;
    return value ? value : "";
}

// A host name with an optional port, nothing that would change the path of
// the addresses it is put into.
bool IsHostName(const std::string& text)
{
    // A name holding a slash, backslash, query, fragment or user separator, or any blank, is
    // refused as a whole rather than trimmed.
    return !text.empty() && text.find_first_of("/\\?#@ \t\r\n") == std::string::npos;
}

// Year, month, day, hour and minute of the local time: a new address every
// minute, so that caches do not answer with an old copy.
std::string TimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Four digits of year, then two each of month, day, hour and minute: twelve digits.
    std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
        local.tm_hour, local.tm_min);
    return text;
}

// The settings file names some 70 keys for a few environments: tens of KiB.
constexpr std::uint64_t MaxSettingsBytes = 4ull << 20;
// A download attempt that has not finished after a minute counts as failed,
// as a silent host does: the file arrives in well under a second on any line
// a game is played on, and no script can run before the settings are in place.
constexpr std::uint32_t SettingsDeadlineSeconds = 60;

// The client's process-wide clock, which tests move forward.
std::chrono::steady_clock::time_point TickClock()
{
    // The downloader's deadline is measured on the tick count rather than wall time, so tests that
    // move the tick count forward can make it expire.
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(Orrin::TickCountManager::Instance().GetTickCount()));
}

std::string Fill(const char* pattern, const std::string& first, const std::string& second)
{
    std::string text = pattern;
    // Each value takes the place of the next "%s" from the start, in order; every pattern used
    // here holds two.
    for (const std::string* value : {&first, &second})
    {
        auto at = text.find("%s");
        text.replace(at, 2, *value);
    }
    return text;
}
}

Environment::Environment(ContentHosts hosts, SettingsSelected onSettingsSelected)
    : m_hosts(std::move(hosts)), m_onSettingsSelected(std::move(onSettingsSelected)),
      m_cdnDomain(HostOf(m_hosts.content))
{}

Environment::~Environment() = default;

bool Environment::CanInit()
{
    // ES_WAIT_DOWNLOAD falls to default: the download callbacks move the state on, not this
    // switch.
    switch (m_state.Update())
    {
    case ES_WAIT_PREREQUISITES:
        if (auto compMgr = FrameworkCompMgr();
            compMgr && compMgr->IsCompReady(COMP_RESOURCE_MANAGER) && compMgr->IsCompReady(COMP_FILE_MANAGER))
            m_state.SetNextState(ES_READ_ENVIRONMENT);
        return false;
    case ES_READ_ENVIRONMENT:
        // The work of a state is started only when m_state reports it as entered, so polling does
        // not start it again.
        if (m_state.IsEntered())
            ReloadEnvironment();
        return false;
    case ES_BACKUP_HOST:
        if (m_state.IsEntered())
        {
            // Set before the request, so that any later download failure, even after a new host
            // was found, goes straight to the local copy.
            m_isBackupTried = true;
            RequestBackupDomain();
        }
        return false;
    case ES_READY:
        return true;
    default:
        return false;
    }
}

void Environment::Register()
{
    RegisterLua(GetEngineLuaState());
}

std::string Environment::ReadLocalFile(const std::string& path) const
{
    auto files = FindComp<IFileQuery>(COMP_FILE_MANAGER);
    if (!files)
        return {};
    return files->ReadTextFile(path, files->IsFileExist(path, 1) ? 1 : 0);
}

void Environment::ReloadEnvironment()
{
    std::string name = FirstChildText(ReadLocalFile(EnvironmentFile));
    // A missing, unparsable or empty environment file means production.
    m_environment = name.empty() ? "production" : name;
    Orrin::Trace::WriteInfo("INFO: %s - environment \"%s\"", ORRIN_FUNCTION, m_environment);
    // The local settings are applied first, so the callback has settings even while the download
    // runs.
    SetEnvironment(m_environment);
    DownloadSetting();
}

void Environment::ReloadSetting()
{
    SetEnvironment(m_setting.GetTag());
}

void Environment::SetEnvironment(const std::string& name)
{
    std::string text = ReadLocalFile(SettingFile);
    // An empty or missing file leaves the previous settings in place, yet the callback is still
    // told.
    if (!text.empty())
        m_setting.Load(text, name);
    if (m_onSettingsSelected)
        m_onSettingsSelected(m_setting);
}

std::string Environment::GetEnvironmentTag() const
{
    static const std::pair<const char*, const char*> tags[] = {{"production", "v"}, {"testing", "t"},
        {"development", "d"}, {"iostesting", "it"}, {"program", "p"}, {"cloudTesting", "ct"}};
    // Unknown tags, including an empty one, give "u".
    for (const auto& [name, tag] : tags)
        if (m_setting.GetTag() == name)
            return tag;
    return "u";
}

bool Environment::IsProgram() const
{
    // These checks read the tag of the loaded settings, not m_environment; a Lua call to
    // SetEnvironment with another name can make them differ.
    return m_setting.GetTag() == "program";
}

bool Environment::IsDelvelop() const
{
    return m_setting.GetTag() == "development";
}

bool Environment::IsTesting() const
{
    return m_setting.GetTag() == "testing";
}

bool Environment::IsProduction() const
{
    return m_setting.GetTag() == "production";
}

bool Environment::IsIOSTesting() const
{
    return m_setting.GetTag() == "iostesting";
}

bool Environment::IsCloudTesting() const
{
    return m_setting.GetTag() == "cloudTesting";
}

std::string Environment::ReplaceCDNDomain(const std::string& text) const
{
    // Only production addresses are rewritten; with no backup host taken, m_cdnDomain is the
    // content host itself and the text is returned unchanged in effect.
    if (m_environment != "production")
        return text;
    std::string host = HostOf(m_hosts.content);
    auto at = text.find(host);
    if (at == std::string::npos)
        return text;
    // Only the first occurrence of the host is replaced.
    return text.substr(0, at) + m_cdnDomain + text.substr(at + host.size());
}

std::string Environment::SettingAddress(const std::string& versionFolder, const std::string& timeStamp) const
{
    // Program and development share the development path; testing and cloudTesting share one path
    // on different hosts; every other name, production included, uses the content host.
    if (m_environment == "program" || m_environment == "development")
        return m_hosts.test + Fill("/Game/Kesh_mobile_test/data/development/%s/Selvane/SelvaneLua/Setting.xml?%s",
                                  versionFolder, timeStamp);
    if (m_environment == "testing")
        return m_hosts.test +
               Fill("/Game/Kesh_mobile_test/data/%s/Selvane/SelvaneLua/Setting.xml?%s", versionFolder, timeStamp);
    if (m_environment == "cloudTesting")
        return m_hosts.cloudTest +
               Fill("/Game/Kesh_mobile_test/data/%s/Selvane/SelvaneLua/Setting.xml?%s", versionFolder, timeStamp);
    return ReplaceCDNDomain(m_hosts.content + "/" + m_hosts.contentFolder +
                            Fill("/kesh_mobile/data/%s/Selvane/SelvaneLua/Setting.xml?%s", versionFolder, timeStamp));
}

// The download goes beside the local copy and replaces it only once it has
// parsed, so a broken answer never costs the working settings.
void Environment::DownloadSetting()
{
    // On a retry this runs inside the old downloader's own error callback, so the old one is kept
    // alive rather than destroyed mid-call; it goes at the next download.
    m_retiredDownloader = std::move(m_downloader);
    cocos2d::network::DownloaderHints hints;
    hints.maxFileSize = MaxSettingsBytes;
    hints.deadlineInSeconds = SettingsDeadlineSeconds;
    hints.clock = TickClock;
    m_downloader = std::make_shared<cocos2d::network::Downloader>(hints);
    // A reload while a download is in flight abandons it: its late answer
    // must neither settle the state nor start retries of its own.
    const unsigned download = ++m_downloadCount;
    m_downloader->onFileTaskSuccess = [this, download](const cocos2d::network::DownloadTask&) {
        // Example: a reload makes m_downloadCount 2, so a late success of download 1 does nothing.
        if (download == m_downloadCount)
            OnDownloadSuccess();
    };
    m_downloader->onTaskError = [this, download](const cocos2d::network::DownloadTask& task, int code,
                                    int internalCode, const std::string& error) {
        if (download != m_downloadCount)
            return;
        Orrin::Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, "failed: " + error);
        // A file that cannot be written is told with the system's reason: the
        // download itself may have worked.
        if (code == cocos2d::network::DownloadTask::ERROR_FILE_OP_FAILED && internalCode > 0)
            SetWriteFailure(task.storagePath, std::strerror(internalCode));
        else
        {
            m_lastFailure = error;
            m_lastFailureIsWrite = false;
        }
        OnDownloadError();
    };

    auto device = FindComp<IVersionFolder>(COMP_DEVICE_UTILITY);
    // Without the device utility the version folder is empty, leaving an empty path segment.
    std::string address = SettingAddress(device ? device->GetCurrentVersionFolder() : "", TimeStamp());

    auto* files = cocos2d::FileUtils::getInstance();
    std::string writable = files->getWritablePath();
    files->createDirectory(writable + "SelvaneLua/");
    // A process killed while downloading left its piece beside the file.
    os::RemoveLeftovers(writable + SettingFile + ".new", hints.tempFileNameSuffix);
    Orrin::Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, "downloading " + address);
    m_downloader->createDownloadFileTask(address, writable + SettingFile + ".new", "Setting.xml");
    m_state.SetNextState(ES_WAIT_DOWNLOAD);
}

void Environment::OnDownloadSuccess()
{
    std::string target = cocos2d::FileUtils::getInstance()->getWritablePath() + SettingFile;
    std::string fresh = target + ".new";
    std::error_code error;
    // The fresh file is checked before the rename, so a broken answer leaves the old file
    // untouched and is retried like a failed download.
    if (!IsXmlDocument(cocos2d::FileUtils::getInstance()->getStringFromFile(fresh)))
    {
        m_lastFailure = "the downloaded settings do not parse";
        m_lastFailureIsWrite = false;
        Orrin::Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, m_lastFailure + "; kept the old copy");
        std::filesystem::remove(fresh, error);
        OnDownloadError();
        return;
    }
    // Rename replaces the target in one step; on failure the reason from the file system is kept
    // and the piece is removed.
    std::filesystem::rename(fresh, target, error);
    if (error)
    {
        SetWriteFailure(target, error.message());
        Orrin::Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, "cannot replace the settings: " + m_lastFailure);
        std::filesystem::remove(fresh, error);
        OnDownloadError();
        return;
    }
    Orrin::Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, "settings downloaded");
    SetEnvironment(m_environment);
    m_state.SetNextState(ES_READY);
}

void Environment::SetWriteFailure(const std::string& path, const std::string& reason)
{
    m_lastFailure = path + ": " + reason;
    m_lastFailureIsWrite = true;
}

void Environment::OnDownloadError()
{
    // Only production retries: outside it the first failure takes the local copy. Counting from 0,
    // the fourth failure in a row turns to the backup host.
    if (m_environment != "production" || m_isBackupTried)
        TakeLocalCopy();
    else if (m_retryCount > 2)
        m_state.SetNextState(ES_BACKUP_HOST);
    else
    {
        ++m_retryCount;
        DownloadSetting();
    }
}

void Environment::TakeLocalCopy()
{
    // The one report that the settings could not be had: the scripts run on the shipped ones.
    Orrin::Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION,
        std::string("the settings could not be ") + (m_lastFailureIsWrite ? "written" : "downloaded") + " (" +
            (m_lastFailure.empty() ? "no answer" : m_lastFailure) + "): using the local settings");
    // Applies whatever settings file is on disk, possibly the one a previous run downloaded.
    SetEnvironment(m_environment);
    m_state.SetNextState(ES_READY);
}

void Environment::RequestBackupDomain()
{
    auto queue = FindComp<IHttpRequestQueue>(COMP_RESOURCE_MANAGER);
    if (!queue)
    {
        // Without the request queue no backup host can be asked.
        TakeLocalCopy();
        return;
    }
    std::string address = m_hosts.backup + "/" + m_hosts.contentFolder + "/backup_domain.xml";
    Orrin::Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, "asking " + address);
    // The answer may come after the component is gone; the weak pointer turns it into nothing.
    std::weak_ptr<Environment> self = weak_from_this();
    queue->LoadHttpRequest(
        address, {}, 0, 3, 1, 5000, false, {},
        [self](cocos2d::network::HttpResponse* response) {
            if (auto environment = self.lock())
                environment->OnBackupDomainResponse(response);
        },
        nullptr);
    // The state waits again; the answer callback moves it on.
    m_state.SetNextState(ES_WAIT_DOWNLOAD);
}

void Environment::OnBackupDomainResponse(cocos2d::network::HttpResponse* response)
{
    std::string host;
    if (response && response->isSucceed())
    {
        const std::vector<char>& body = *response->getResponseData();
        host = FirstChildText(std::string(body.begin(), body.end()));
    }
    if (!IsHostName(host))
    {
        // The reason is appended so the final warning names both the download failure and the
        // backup failure.
        m_lastFailure += std::string(m_lastFailure.empty() ? "" : "; ") + "the backup host named no content host";
        TakeLocalCopy();
        return;
    }
    Orrin::Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, "content host " + host);
    // Later production addresses go through ReplaceCDNDomain, so this host takes the content
    // host's place in them.
    m_cdnDomain = host;
    DownloadSetting();
}

void Environment::RegisterLua(lua_State* L)
{
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetEnvironment", &GetFrameworkEnvironment)
        .beginClass<Environment>("Environment")
        .addFunction("ReloadEnvironment", &Environment::ReloadEnvironment)
        .addFunction("ReloadSetting", &Environment::ReloadSetting)
        .addFunction("SetEnvironment", &Environment::SetEnvironment)
        .addFunction("GetEnvironmentTag", &Environment::GetEnvironmentTag)
        .addFunction("GetSetting", &Environment::GetSetting)
        .addFunction("IsProgram", &Environment::IsProgram)
        .addFunction("IsDelvelop", &Environment::IsDelvelop)
        .addFunction("IsTesting", &Environment::IsTesting)
        .addFunction("IsProduction", &Environment::IsProduction)
        .addFunction("IsIOSTesting", &Environment::IsIOSTesting)
        .addFunction("IsCloudTesting", &Environment::IsCloudTesting)
        .addFunction("IsReleaseBuild", &Environment::IsReleaseBuild)
        .addFunction("GetCDNDomain", &Environment::GetCDNDomain)
        .addFunction("ReplaceCDNDomain", &Environment::ReplaceCDNDomain)
        .endClass()
        .endNamespace();
    // The settings class is registered with the same state, so the object GetSetting returns can
    // be used from Lua.
    SettingXML::RegisterLua(L);
}

std::string Setting(const std::string& key)
{
    auto environment = FindComp<Environment>(COMP_ENVIRONMENT);
    // Empty when the component is not found, indistinguishable from a key with an empty value.
    return environment ? environment->GetSetting()->GetTagData(key) : std::string();
}
}
