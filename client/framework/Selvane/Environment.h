#pragma once

#include "Selvane/ContentHosts.h"
#include "Selvane/IComp.h"
#include "Selvane/SettingXML.h"
#include "Selvane/StateHolder.h"

#include <functional>
#include <memory>
#include <string>

struct lua_State;

namespace cocos2d::network
{
class Downloader;
class HttpResponse;
}

namespace Selvane
{
// Component 4: chooses the server environment, fetches a fresh "Setting.xml"
// for it at every start and answers lookups by key. It is not ready until a
// download has succeeded or the local copy has been taken, so every script
// sees complete settings. In production it can move the whole client to a
// backup content host named by a small document on a third host.
// Main thread only.
class Environment : public IComp, public ILuaBridge, public std::enable_shared_from_this<Environment>
{
public:
    enum State
    {
        ES_WAIT_PREREQUISITES = 0, // until the request queue and the file manager are up
        ES_READ_ENVIRONMENT = 1,
        ES_BACKUP_HOST = 2,
        ES_WAIT_DOWNLOAD = 3, // a download or the backup host request is in flight
        ES_READY = 4,
    };

    static constexpr const char* EnvironmentFile = "SelvaneLua/WebEnvironment.xml";
    static constexpr const char* SettingFile = "SelvaneLua/Setting.xml";

    // Hears the settings each time a section has been selected: at start
    // before the component is ready, and at every reload or switch.
    using SettingsSelected = std::function<void(const SettingXML&)>;

    explicit Environment(
        ContentHosts hosts = ContentHosts::FromEnvironment(), SettingsSelected onSettingsSelected = nullptr);
    ~Environment() override;

    // Steps the initialisation; true once the settings are in place.
    bool CanInit() override;
    void Init() override {}
    void Start() override {}
    void Release() override {}
    void Register() override;

    SettingXML* GetSetting() { return &m_setting; }
    // Reads the environment file, selects its section of the local settings and
    // starts a new download.
    void ReloadEnvironment();
    // Selects the current section of the local settings file again.
    void ReloadSetting();
    // Selects the named section of the local settings file; the environment
    // that decides the download address and the host replacement stays.
    void SetEnvironment(const std::string& name);
    // "v" production, "t" testing, "d" development, "it" iostesting, "p"
    // program, "ct" cloudTesting, "u" for any other section.
    std::string GetEnvironmentTag() const;
    // Whether the selected section is the one of that environment.
    bool IsProgram() const;
    bool IsDelvelop() const;
    bool IsTesting() const;
    bool IsProduction() const;
    bool IsIOSTesting() const;
    bool IsCloudTesting() const;
    bool IsReleaseBuild() const { return true; }
    std::string GetCDNDomain() const { return m_cdnDomain; }
    // In production, the first occurrence of the production content host's name
    // becomes the host in use; other environments leave texts alone.
    std::string ReplaceCDNDomain(const std::string& text) const;

    int GetState() const { return m_state.GetState(); }
    const std::string& GetEnvironmentName() const { return m_environment; }
    // The content hosts the environment was made with.
    const ContentHosts& GetHosts() const { return m_hosts; }

    // Registers "GetEnvironment" and the classes "Environment" and "SettingXML" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    std::string ReadLocalFile(const std::string& path) const;
    void DownloadSetting();
    void OnDownloadSuccess();
    void OnDownloadError();
    // The settings file that could not be written, and the system's reason.
    void SetWriteFailure(const std::string& path, const std::string& reason);
    void RequestBackupDomain();
    void OnBackupDomainResponse(cocos2d::network::HttpResponse* response);
    // Selects the environment's section of the local copy and is ready.
    void TakeLocalCopy();
    std::string SettingAddress(const std::string& versionFolder, const std::string& timeStamp) const;

    ContentHosts m_hosts;
    SettingsSelected m_onSettingsSelected;
    SettingXML m_setting;
    std::string m_environment = "production";
    std::string m_cdnDomain;
    bool m_isBackupTried = false;
    int m_retryCount = 0;
    // Why the last download failed, for the one warning that the local copy is used.
    std::string m_lastFailure;
    // Whether it was the file's write that failed, not the download.
    bool m_lastFailureIsWrite = false;
    StateHolder m_state{ES_WAIT_PREREQUISITES};
    std::shared_ptr<cocos2d::network::Downloader> m_downloader;
    // The downloader replaced last: a retry starts from its own callback, so
    // it must outlive that call.
    std::shared_ptr<cocos2d::network::Downloader> m_retiredDownloader;
    unsigned m_downloadCount = 0; // the downloads started; only the last one's answer counts
};

// The key's value in the selected settings; empty while there is no
// environment component.
std::string Setting(const std::string& key);
}
