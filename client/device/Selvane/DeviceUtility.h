#pragma once

#include "Selvane/CompServices.h"
#include "Selvane/IComp.h"

#include "os/NetworkAdapters.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace cocos2d::network
{
class HttpResponse;
}

namespace Selvane
{
// Component 2: what the client knows about the device and the installed
// client: version and package name (from "AndroidManifest.xml" in the writable
// folder, read again on every call), platform, MAC address, memory, screen,
// public address, clipboard, window orientation and the content folder that
// matches the version. Questions that only mobile platforms can answer have
// fixed answers here; the scripts rely on them. Main thread only.
class DeviceUtility : public IComp,
                      public ILuaBridge,
                      public IVersionFolder,
                      public std::enable_shared_from_this<DeviceUtility>
{
public:
    static constexpr const char* ManifestFile = "AndroidManifest.xml";
    static constexpr const char* PlatformName = "Windows";

    // Waits for the environment, the request queue and the file manager.
    bool CanInit() override;
    // Starts the public address lookup.
    void Init() override;
    void Start() override {}
    void Release() override {}
    void Register() override;

    static std::string GetPlatformName() { return PlatformName; }
    bool IsWindows() const { return GetPlatformName() == "Windows"; }
    bool IsAndroid() const { return GetPlatformName() == "Android"; }
    bool IsiOS() const { return GetPlatformName() == "IOS"; }

    // The manifest's version name; "0.0.0" when there is none.
    std::string GetVersion();
    // The three parts of the version, three digits each, as one number
    // (1.2.3 gives 1002003); 0 for any version that is not three decimal
    // parts or whose number does not fit in 32 bits.
    int GetVersionCode();
    // The manifest's package name; empty when there is none.
    std::string GetPackageName();
    // "production" for the largest version, in the production environment or
    // for a production version; otherwise the version itself.
    std::string GetCurrentVersionFolder() override;
    // Versions 1.1.x and 1.2.x.
    bool IsProductionVersion();

    // "%02X-" six times (without the last "-") for the first adapter with a
    // six-byte hardware address; zeros when there is none.
    std::string GetMacAddress();
    // The public address the start-up lookup found; empty until it answers.
    std::string GetIp() const { return m_ip; }
    // Total physical memory in whole gibibytes, as decimal text.
    std::string GetDeviceMemory();
    // The screen in pixels. The headless desktop's screen is the window's
    // frame; 0 without a window.
    int GetScreenWidth();
    int GetScreenHeight();
    // Non-zero: landscape 1400 x 640; 0: portrait, a 416 x 910 window showing
    // a 640 x 1400 design. Nothing when the value equals the current one.
    void SetOrientation(int orientation);
    // UTF-8 text in and out, unchanged.
    void SetClipBoardString(const std::string& text);
    std::string GetStringFromClipboard();
    // 64 lower-case hexadecimal digits.
    std::string EncodeSHA256(const std::string& text);

    void SetLargestVersion(bool isLargest) { m_isLargestVersion = isLargest; }
    bool IsLargestVersion() const { return m_isLargestVersion; }
    // The login flag of the device storage, which this platform does not have.
    std::string GetLoginFlagToStorage() { return m_loginFlag; }

    // The web-device identity. The registration that fills it belongs to the
    // login; until it has run these are empty and the device is not ready.
    std::string GetWebDeviceNo() const { return m_webDeviceNo; }
    std::string GetWebDeviceId() const { return m_webDeviceId; }
    std::string GetDeviceUUID() const { return m_deviceStorageInstallationId; }
    std::string GetAppUUID() const { return m_appStorageInstallationId; }
    bool IsDeviceReady() const { return m_isDeviceReady; }
    // LoadBrinmoorDeviceId, then SendWebDeviceRequest with the mode.
    void CheckAllIdentifiersForWeb(int mode);
    // Fills the empty identity members from the stores: the number from the
    // user defaults, the id from the user's secret store (an id still in the
    // user defaults moves there once).
    void LoadBrinmoorDeviceId();
    // Queues the registration (a JSON POST to the setting "guestWebDeviceUrl");
    // the reply is handled on the main thread. Without an http or https
    // address the registration ends at once with a failure.
    void SendWebDeviceRequest(int mode);
    void UpdateWebDevice(const std::string& deviceNo, const std::string& deviceId);
    // The guest login's registration: clears the last outcome and sends with
    // mode 1.
    void StartWebDeviceRegistration();
    // True once the reply of the current registration has been handled; the
    // login code is then the master account's (empty on failure).
    bool PollWebDeviceRegistration(std::string& loginCode) const;
    // Why the last registration failed; empty while none has.
    std::string GetWebDeviceError() const { return m_errorText; }
    // The registration's check constant unless the settings name another
    // ("webDeviceCheckCode"). Never traced.
    static constexpr const char* DefaultWebDeviceCheck = "Vm7qT2xLp9Rc4WsZ";
    // The registration's body without the time-dependent check code.
    static std::string WebDeviceRequestBody(const std::string& webDeviceId, const std::string& appInstallationId,
        const std::string& deviceInstallationId, const std::string& mac, std::uint32_t mode, const std::string& time,
        const std::string& checkConstant);

    // The engine's textures alive now.
    int GetLiveTextureCount();

    // Services of the mobile platforms. The scripts call them on every
    // platform; here they take their arguments and give these fixed answers.
    // Device identifiers are empty texts.
    std::string GetiOSIDFV() { return {}; }
    std::string GetiOSADID() { return {}; }
    std::string GetOSVersion() { return {}; }
    std::string GetDeviceModel() { return {}; }
    std::string GetSystemInfoMachine() { return {}; }
    std::string GetVirtualMemoryInfo() { return {}; }
    std::string GetIMEIFromDevice() { return {}; }
    std::string GetAdvertisingId() { return {}; }
    std::string GetAppSetId() { return {}; }
    std::string GetAndroidId() { return {}; }
    std::string GetFCMToken() { return {}; }
    std::string GetStringFromDeviceStorage(const std::string& /*key*/) { return {}; }
    std::string GetAvailableMemory() { return "0"; }
    std::string GetAppMemoryUsage() { return "0"; }
    std::string GetGraphicsMemory() { return "0"; }
    std::string GetIOSDeviceType() { return "DevUnknow"; }
    int GetUserClientType(bool /*flag*/) { return 257; }
    int GetAppSetIdScope() { return 0; }
    int GetATTStatus() { return -1; }
    bool IsAndroidOfficial() { return false; }
    bool CheckAppIsInstalled(const std::string& /*app*/) { return false; }
    // Not the clipboard writer: scripts copy text with SetClipBoardString.
    bool CopyToClipboard(const std::string& /*text*/) { return false; }
    bool CheckNotification() { return true; }
    void Share() {}
    void EnableSmsOtpAutofill() {}
    void RequestMail() {}
    void RegisterFCMTopic() {}
    void GoToNotificationSettings() {}
    void RequestIDFA() {}
    void EnterPipMode() {}
    void LaunchApp(const std::string& /*scheme*/, const std::string& /*package*/, const std::string& /*store*/) {}
    void OpenDialer(const std::string& /*number*/) {}
    void SaveLoginFlagToStorage(const std::string& /*flag*/) {}
    void SetIOSHomeIndicatorAutoHide(bool /*hide*/) {}
    void SaveStringInDeviceStorage(const std::string& /*key*/, const std::string& /*value*/) {}
    void SetHorizontalSide(int /*side*/) {}

    // Registers "GetDeviceUtiliy" and the class "DeviceUtility" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    std::string ReadManifest() const;
    void OnIpReply(cocos2d::network::HttpResponse* response);
    void OnWebDeviceResponse(cocos2d::network::HttpResponse* response);
    void StoreWebDevice();

    std::string m_ip;
    std::string m_loginFlag;
    bool m_isLargestVersion = false;

    std::string m_webDeviceNo;
    std::string m_webDeviceId;
    std::string m_deviceStorageInstallationId;
    std::string m_appStorageInstallationId;
    bool m_isDeviceReady = false;
    std::string m_loginCode;
    std::string m_errorText;
    bool m_isRegistrationDone = false;
};

// The version code of a version text (see GetVersionCode).
int VersionCode(const std::string& version);
// The public address in the lookup's answer: the field after the first comma
// (up to the next), or the whole answer when it has no comma.
std::string PublicAddressFromReply(const std::string& utf8Body);
// The MAC address text of the first adapter with a six-byte hardware address.
std::string MacAddressText(const std::vector<os::NetworkAdapter>& adapters);
}
