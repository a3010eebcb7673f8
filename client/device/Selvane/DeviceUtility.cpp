/*
 * Implements the device component. Versions and the package name come from the manifest in the
 * writable folder, hardware and window facts from the OS and cocos2d, and mobile-only services get
 * fixed answers. Init queues a public-address lookup, and OnIpReply stores its answer in m_ip. A
 * web-device registration runs LoadBrinmoorDeviceId to fill the identity from the game data and
 * the secret store, then SendWebDeviceRequest to POST a JSON body. OnWebDeviceResponse reads the
 * reply, keeps the identity through UpdateWebDevice and StoreWebDevice, and sets
 * m_isRegistrationDone, which PollWebDeviceRegistration reports. Both replies reach the object
 * only through a weak pointer.
 */
#include "Selvane/DeviceUtility.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/CompServices.h"
#include "Selvane/Environment.h"
#include "Selvane/FileManager.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/SecretStore.h"

#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "Orrin/Sha256.h"
#include "Orrin/TextEncoding.h"
#include "Orrin/Trace.h"
#include "cocos2d/Device.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/network/HttpResponse.h"
#include "os/Clipboard.h"
#include "os/SystemInfo.h"

#include <json/json.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Selvane
{
namespace
{
const char* const WebDeviceNoKey = "WebDeviceNo";
const char* const WebDeviceIdKey = "WebDeviceID";
// The window's orientation for the whole process: 1 landscape (the start-up
// window), 0 portrait.
int currentOrientation = 1;

// The value of the first attribute written name="value" on one line; none
// when there is none.
std::optional<std::string> ManifestAttribute(const std::string& manifest, const std::string& name)
{
    const std::string opening = name + "=\"";
    // Each match is checked in turn. An opening whose closing quote does not come before a line
    // break is skipped, and the search goes on from the next character: for a="x, a line break,
    // then a="y", the result is y.
    for (auto at = manifest.find(opening); at != std::string::npos; at = manifest.find(opening, at + 1))
    {
        std::size_t begin = at + opening.size();
        std::size_t end = manifest.find_first_of("\"\r\n", begin);
        if (end != std::string::npos && manifest[end] == '"')
            return manifest.substr(begin, end - begin);
    }
    return std::nullopt;
}

bool IsDecimal(std::string_view text)
{
    // Only ASCII 0 to 9 count, and an empty text is not decimal, so a version such as "1..3"
    // fails.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A part of a version: decimal digits only, within 32 bits.
bool ParseVersionPart(const std::string& text, std::int32_t& value)
{
    if (!IsDecimal(text))
        return false;
    // from_chars reports out of range for digits past 2147483647, such as "99999999999", so that
    // part fails.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

cocos2d::Size ScreenSize()
{
    cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView();
    return view ? view->getFrameSize() : cocos2d::Size();
}
}

int VersionCode(const std::string& version)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot = version.find('.'); dot != std::string::npos; dot = version.find('.', start))
    {
        parts.push_back(version.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(version.substr(start));
    if (parts.size() != 3)
        return 0;

    std::string joined;
    for (const std::string& part : parts)
    {
        std::int32_t value = 0;
        if (!ParseVersionPart(part, value))
            return 0;
        // "%03d" pads each part to at least three digits but never cuts it: 1.2.3 joins to
        // "001002003", and 1.1000.0 joins to "0011000000", which reads as 11000000.
        joined += Orrin::Format("%03d", value);
    }
    std::int32_t code = 0;
    // The joined digits can pass the signed 32-bit range. 3.0.0 gives 3000000000, which from_chars
    // rejects, so the code is 0.
    auto [end, error] = std::from_chars(joined.data(), joined.data() + joined.size(), code);
    return error == std::errc() && end == joined.data() + joined.size() ? code : 0;
}

std::string PublicAddressFromReply(const std::string& utf8Body)
{
    auto comma = utf8Body.find(',');
    if (comma == std::string::npos)
        return utf8Body;
    std::string rest = utf8Body.substr(comma + 1);
    return rest.substr(0, rest.find(','));
}

std::string MacAddressText(const std::vector<os::NetworkAdapter>& adapters)
{
    auto adapter = std::find_if(adapters.begin(), adapters.end(),
        [](const os::NetworkAdapter& candidate) { return candidate.physicalAddress.size() == 6; });
    // A six-byte zero vector keeps the indexing below in range, giving "00-00-00-00-00-00" when no
    // adapter qualifies.
    std::vector<std::uint8_t> bytes =
        adapter == adapters.end() ? std::vector<std::uint8_t>(6, 0) : adapter->physicalAddress;
    return Orrin::Format("%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
}

bool DeviceUtility::CanInit()
{
    Baal* root = Baal::GetInstance();
    // Early in start-up there may be no root object, and then the component simply is not ready
    // yet.
    std::shared_ptr<CompMgr> compMgr = root ? root->GetCompMgr() : nullptr;
    return compMgr && compMgr->IsCompReady(COMP_ENVIRONMENT) && compMgr->IsCompReady(COMP_RESOURCE_MANAGER) &&
           compMgr->IsCompReady(COMP_FILE_MANAGER);
}

void DeviceUtility::Init()
{
    auto environment = FindComp<Environment>(COMP_ENVIRONMENT);
    auto queue = FindComp<IHttpRequestQueue>(COMP_RESOURCE_MANAGER);
    if (!environment || !queue)
        return;
    // The reply callback holds only a weak pointer, so a reply arriving after the component is
    // gone does nothing.
    std::weak_ptr<DeviceUtility> self = weak_from_this();
    queue->LoadHttpRequest(
        environment->GetSetting()->GetTagData("areaAndIp"), {}, 0, 3, 1, 5000, false, {},
        [self](cocos2d::network::HttpResponse* response) {
            // lock also fails if the component was never owned by a shared_ptr, since
            // weak_from_this is then empty.
            if (auto device = self.lock())
                device->OnIpReply(response);
        },
        nullptr);
}

void DeviceUtility::Register()
{
    RegisterLua(GetEngineLuaState());
}

// The answer is Big5 text: the area, a comma, the address and perhaps more
// fields ("TW,1.2.3.4,..."). A failed or empty answer changes nothing, and
// the lookup is not repeated.
void DeviceUtility::OnIpReply(cocos2d::network::HttpResponse* response)
{
    if (!response || !response->isSucceed())
        return;
    const std::vector<char>& data = *response->getResponseData();
    if (data.empty())
        return;
    try
    {
        // If the conversion throws, m_ip keeps whatever it held before.
        m_ip = PublicAddressFromReply(Orrin::Big5ToUtf8(std::string_view(data.data(), data.size())));
    }
    catch (const Orrin::Exception& error)
    {
        Orrin::Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, std::string("unreadable answer: ") + error.what());
    }
}

std::string DeviceUtility::ReadManifest() const
{
    auto* files = cocos2d::FileUtils::getInstance();
    std::string path = files->getWritablePath() + ManifestFile;
    // A missing manifest reads as an empty text, so GetVersion falls back to "0.0.0" and
    // GetPackageName to an empty text.
    return files->isFileExist(path) ? files->getStringFromFile(path) : std::string();
}

std::string DeviceUtility::GetVersion()
{
    return ManifestAttribute(ReadManifest(), "android:versionName").value_or("0.0.0");
}

int DeviceUtility::GetVersionCode()
{
    return VersionCode(GetVersion());
}

std::string DeviceUtility::GetPackageName()
{
    return ManifestAttribute(ReadManifest(), "package").value_or("");
}

std::string DeviceUtility::GetCurrentVersionFolder()
{
    // The three checks run in order, and any one of them gives "production". Only otherwise is the
    // version name itself the folder, for example "1.3.0".
    if (m_isLargestVersion)
        return "production";
    if (auto environment = FindComp<Environment>(COMP_ENVIRONMENT); environment && environment->IsProduction())
        return "production";
    if (IsProductionVersion())
        return "production";
    return GetVersion();
}

bool DeviceUtility::IsProductionVersion()
{
    std::string version = GetVersion();
    std::string_view view(version);
    // substr(4) is what follows the four-character prefix. "1.2.15" gives "15" and passes, while
    // "1.2." (empty), "1.20.1" (wrong prefix) and "1.1.3-beta" all fail.
    return (view.starts_with("1.1.") || view.starts_with("1.2.")) && IsDecimal(view.substr(4));
}

std::string DeviceUtility::GetMacAddress()
{
    return MacAddressText(os::GetNetworkAdapters());
}

std::string DeviceUtility::GetDeviceMemory()
{
    // Shifting by 30 divides by 2^30 and drops the fraction: 17000000000 bytes gives "15".
    return std::to_string(os::GetTotalPhysicalMemory() >> 30);
}

int DeviceUtility::GetScreenWidth()
{
    return static_cast<int>(ScreenSize().width);
}

int DeviceUtility::GetScreenHeight()
{
    return static_cast<int>(ScreenSize().height);
}

void DeviceUtility::SetOrientation(int orientation)
{
    // The comparison is by exact value, so 2 after the initial 1 resizes again to the same
    // landscape size and stores 2.
    if (orientation == currentOrientation)
        return;
    cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView();
    // Without a view the stored orientation stays as it was, so a later call tries again.
    if (!view)
        return;
    if (orientation != 0)
    {
        view->setFrameSize(1400, 640);
        // In landscape the frame and the design are the same size. In portrait the 640 x 1400
        // design is scaled by 0.65 on both axes to fill the 416 x 910 frame, so SHOW_ALL leaves no
        // border.
        view->setDesignResolutionSize(1400, 640, cocos2d::ResolutionPolicy::SHOW_ALL);
    }
    else
    {
        view->setFrameSize(416, 910);
        view->setDesignResolutionSize(640, 1400, cocos2d::ResolutionPolicy::SHOW_ALL);
    }
    currentOrientation = orientation;
}

void DeviceUtility::SetClipBoardString(const std::string& text)
{
    os::SetClipboardText(cocos2d::Device::StringToWString(text));
}

std::string DeviceUtility::GetStringFromClipboard()
{
    return os::GetClipboardText();
}

std::string DeviceUtility::EncodeSHA256(const std::string& text)
{
    return Orrin::Sha256HexDigest(text);
}

int DeviceUtility::GetLiveTextureCount()
{
    return static_cast<int>(cocos2d::Texture2D::getLiveTextureCount());
}

void DeviceUtility::CheckAllIdentifiersForWeb(int mode)
{
    // The identity is loaded first so that the request carries whatever is already stored.
    LoadBrinmoorDeviceId();
    SendWebDeviceRequest(mode);
}

void DeviceUtility::LoadBrinmoorDeviceId()
{
    auto files = FindComp<FileManager>(COMP_FILE_MANAGER);
    if (!files)
        return;
    // Only empty members are loaded, so values already set, for example by a reply, are not
    // replaced.
    if (m_webDeviceNo.empty())
        m_webDeviceNo = files->LoadGameData(WebDeviceNoKey);
    if (m_webDeviceId.empty())
    {
        auto secrets = WritableFolderSecretStore();
        m_webDeviceId = secrets->Load(WebDeviceIdKey);
        const std::string old = files->LoadGameData(WebDeviceIdKey);
        // An id in the secret store wins over the old game-data copy. The game-data copy is
        // cleared only after the store saves, so a failed save leaves it there for the next load.
        if (!old.empty())
        {
            if (m_webDeviceId.empty())
                m_webDeviceId = old;
            if (secrets->Save(WebDeviceIdKey, m_webDeviceId))
                files->SaveGameData(WebDeviceIdKey, "");
        }
    }
    // The device storage of other platforms keeps nothing here.
    if (m_webDeviceNo.empty() || m_webDeviceId.empty())
    {
        // Installation ids are read only while either identity part is still missing.
        if (m_deviceStorageInstallationId.empty())
            m_deviceStorageInstallationId = files->LoadGameData("WebDeviceStorageInstallationID");
        if (m_appStorageInstallationId.empty())
            m_appStorageInstallationId = files->LoadGameData("WebAppStorageInstallationID");
    }
}

std::string DeviceUtility::WebDeviceRequestBody(const std::string& webDeviceId, const std::string& appInstallationId,
    const std::string& deviceInstallationId, const std::string& mac, std::uint32_t mode, const std::string& time,
    const std::string& checkConstant)
{
    Json::Value info(Json::objectValue);
    info["MAC"] = mac;
    info["Model"] = "";
    info["OS"] = "WIN32";
    info["OSVersion"] = "";
    Json::Value request(Json::objectValue);
    // The hex digest covers id, time and constant joined in that order, and the same time text is
    // also sent as "Time".
    request["CheckCode"] = Orrin::Sha256HexDigest(webDeviceId + time + checkConstant);
    request["DeviceInfo"] = info;
    request["GameNo"] = Json::UInt(3012);
    request["Platform"] = Json::UInt(0);
    request["Time"] = time;
    request["WebAppStorageInstallationID"] = appInstallationId;
    request["WebDeviceID"] = webDeviceId;
    request["WebDeviceStorageInstallationID"] = deviceInstallationId;
    request["mode"] = Json::UInt(mode);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // jsoncpp keeps object members in name order and writes them without indentation on one line.
    // emitUTF8 writes non-ASCII text as UTF-8 instead of escapes, and a newline ends the body.
    return Json::writeString(builder, request) + "\n";
}

void DeviceUtility::SendWebDeviceRequest(int mode)
{
    // Cleared so that GetWebDeviceError reflects only this attempt. The done flag is reset only by
    // StartWebDeviceRegistration.
    m_errorText.clear();
    auto environment = FindComp<Environment>(COMP_ENVIRONMENT);
    auto queue = FindComp<IHttpRequestQueue>(COMP_RESOURCE_MANAGER);
    const std::string url = environment ? environment->GetSetting()->GetTagData("guestWebDeviceUrl") : std::string();
    if (!queue || !(url.starts_with("http://") || url.starts_with("https://")))
    {
        // Nothing would ever answer: the registration ends here.
        m_errorText = "Response Failed:no registration address";
        m_isRegistrationDone = true;
        return;
    }
    // The url check above passes only with a non-empty address, which needs the environment, so
    // environment is not null here.
    std::string checkConstant = environment->GetSetting()->GetTagData("webDeviceCheckCode");
    if (checkConstant.empty())
        checkConstant = DefaultWebDeviceCheck;
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string body =
        WebDeviceRequestBody(m_webDeviceId, m_appStorageInstallationId, m_deviceStorageInstallationId, GetMacAddress(),
            static_cast<std::uint32_t>(mode), std::to_string(now), checkConstant);
    std::weak_ptr<DeviceUtility> self = weak_from_this();
    queue->LoadRawPost(url, {"Content-Type: application/json; charset=utf-8"}, body, true,
        [self](cocos2d::network::HttpResponse* response) {
            if (auto device = self.lock())
                device->OnWebDeviceResponse(response);
        });
}

void DeviceUtility::OnWebDeviceResponse(cocos2d::network::HttpResponse* response)
{
    if (!response || !response->isSucceed())
    {
        // Without a response the error is just "Response Failed:".
        m_errorText = std::string("Response Failed:") + (response ? response->getErrorBuffer() : "");
        m_isRegistrationDone = true;
        return;
    }
    const std::vector<char>& data = *response->getResponseData();
    Json::Value reply;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try
    {
        // A reply that parses but is not an object, such as an array or a number, counts as a
        // parse failure.
        parsed = reader->parse(data.data(), data.data() + data.size(), &reply, &errors) && reply.isObject();
    }
    catch (const Json::Exception&)
    {
        // nesting past the reader's depth limit (1000 levels): no reply to read
    }
    if (!parsed)
    {
        m_errorText = "GuestRequest Parse Failed";
        m_isRegistrationDone = true;
        return;
    }
    const Json::Value& code = reply["RETURN_CODE"];
    // A missing or non-integer code is no success; so is one past 64 bits,
    // which jsoncpp would not convert.
    if (!code.isInt64() || code.asInt64() != 0)
    {
        const Json::Value& message = reply["RETURN_MESSAGE"];
        m_errorText = "successCode Failed:" + (message.isString() ? message.asString() : std::string());
    }
    else
    {
        const Json::Value& result = reply["RESULT"];
        auto text = [&result](const char* key) {
            // When RESULT is not an object, every lookup reads an empty value and gives an empty
            // text.
            const Json::Value& value = result.isObject() ? result[key] : Json::Value();
            return value.isString() ? value.asString() : std::string();
        };
        const Json::Value& accounts = result.isObject() ? result["AccountList"] : Json::Value();
        // Only the first account typed "master" is used. The loop stops there even when its
        // LoginCode is not a text, and then m_loginCode keeps its earlier value unless
        // StartWebDeviceRegistration cleared it.
        if (accounts.isArray())
            for (const Json::Value& account : accounts)
                if (account.isObject() && account["Type"].isString() && account["Type"].asString() == "master")
                {
                    if (account["LoginCode"].isString())
                        m_loginCode = account["LoginCode"].asString();
                    break;
                }
        // Empty fields still replace the members, but StoreWebDevice skips empty values, so the
        // stored identity is kept while the members become empty.
        UpdateWebDevice(text("WebDeviceNoString"), text("WebDeviceID"));
        if (m_loginCode.empty())
            m_errorText = "Lc is empty! ";
    }
    m_isRegistrationDone = true;
    // Any reply that parses as an object marks the device ready, whatever its return code.
    m_isDeviceReady = true;
}

void DeviceUtility::UpdateWebDevice(const std::string& deviceNo, const std::string& deviceId)
{
    m_webDeviceNo = deviceNo;
    m_webDeviceId = deviceId;
    StoreWebDevice();
}

void DeviceUtility::StoreWebDevice()
{
    // The number goes to the game data and the id to the secret store, matching where
    // LoadBrinmoorDeviceId reads them.
    if (!m_webDeviceNo.empty())
        if (auto files = FindComp<FileManager>(COMP_FILE_MANAGER))
            files->SaveGameData(WebDeviceNoKey, m_webDeviceNo);
    if (!m_webDeviceId.empty())
        WritableFolderSecretStore()->Save(WebDeviceIdKey, m_webDeviceId);
}

void DeviceUtility::StartWebDeviceRegistration()
{
    m_errorText.clear();
    m_loginCode.clear();
    // Reset so that polling returns false until this request's reply arrives or the request fails
    // at once.
    m_isRegistrationDone = false;
    LoadBrinmoorDeviceId();
    SendWebDeviceRequest(1);
}

bool DeviceUtility::PollWebDeviceRegistration(std::string& loginCode) const
{
    // While the registration is not done, loginCode is left untouched.
    if (m_isRegistrationDone)
        loginCode = m_loginCode;
    return m_isRegistrationDone;
}
}
