/*
 * Drives the DeviceUtility component through the client framework and its Lua binding. The fixture
 * writes settings whose areaAndIp names the content server's /area. It then starts the client
 * until the device component is ready and binds it to the Lua global d. Tests check several
 * things: the version, version code and package read from the writable AndroidManifest.xml, which
 * folder the settings are downloaded from, and the public address lookup with its retries. They
 * also check the script-visible methods and their argument rules, the clipboard, window
 * orientation and Selvane.Counter. Two plain tests cover MacAddressText and the Lua getter when
 * the component was never made.
 */
#include "ClientFrameworkFixture.h"

#include "Selvane/Baal.h"
#include "Selvane/CompFactory.h"
#include "Selvane/Counter.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/ResourceManager.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include "cocos2d/GLView.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/lua/LuaEngine.h"
#include "luabridge/LuaRef.h"
#include "os/Clipboard.h"
#include "os/NetworkAdapters.h"
#include "os/SystemInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Selvane::DeviceUtility;

// TestingPathOf replaces %s with the version folder. For example, "1.3.0" gives
// .../data/1.3.0/Selvane/SelvaneLua/Setting.xml.
const char TestingSettingsPath[] = "/Game/Kesh_mobile_test/data/%s/Selvane/SelvaneLua/Setting.xml";
// A fixed production folder under "demo", which
// ProductionFetchesTheProductionFolderWhateverTheVersion shows is used whatever the manifest
// version.
const char ProductionSettingsPath[] = "/demo/kesh_mobile/data/production/Selvane/SelvaneLua/Setting.xml";

std::string TestingPathOf(const std::string& folder)
{
    std::string path = TestingSettingsPath;
    return path.replace(path.find("%s"), 2, folder);
}

// versionCode 7 is in the file, but the tests expect GetVersionCode to be derived from versionName
// instead, e.g. 1003000 for 1.3.0.
std::string Manifest(const std::string& version, const std::string& package = "com.velmora.drovik")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<manifest "
           "xmlns:android=\"http://schemas.android.com/apk/res/android\"\n"
           "    package=\"" +
           package + "\" android:versionCode=\"7\"\n    android:versionName=\"" + version +
           "\">\n"
           "</manifest>\n";
}

// The client over a scratch installation; the settings name the content
// server's "/area" as the public address lookup.
class DeviceUtilitySlowTest : public ClientFrameworkTest
{
protected:
    std::string Settings() const
    {
        std::string area = "<areaAndIp>" + content.Url("/area") + "</areaAndIp>";
        // Both environments name the same lookup, so starting in either one makes the /area
        // request.
        return "<Settings><production>" + area + "</production><testing>" + area + "</testing></Settings>";
    }

    // Starts the client in the environment and runs frames until component 2
    // is initialised (and its Lua class registered).
    void StartDevice(const std::string& environmentName)
    {
        // The ASSERTs below end only this helper, not the calling test, so a caller goes on after
        // a failure with device possibly null.
        Write("shipped/SelvaneLua/Setting.xml", Settings());
        ASSERT_TRUE(StartUntilReady(environmentName, Selvane::COMP_DEVICE_UTILITY));
        device = Selvane::FindComp<DeviceUtility>(Selvane::COMP_DEVICE_UTILITY);
        ASSERT_TRUE(device);
        // Binds the component to the Lua global d, which the tests' later chunks use.
        ASSERT_EQ("", RunLua("d = Selvane.GetDeviceUtiliy()"));
    }

    // Runs frames until a request queued after everything so far has been
    // answered: the queue sends one request at a time.
    void DrainRequestQueue()
    {
        auto queue = Selvane::FindComp<Selvane::ResourceManager>(Selvane::COMP_RESOURCE_MANAGER);
        // The route is added on each call and simply answers "ok". The wait relies on the queue
        // answering in order.
        content.Route("GET", "/drained", Reply("ok"));
        bool drained = false;
        queue->LoadHttpRequest(
            content.Url("/drained"), {}, 0, 1, 100, 5000, false, {},
            [&](cocos2d::network::HttpResponse*) { drained = true; }, nullptr);
        ASSERT_TRUE(FramesUntil([&] { return drained; }));
    }

    // The settings downloads, in order.
    std::vector<std::string> SettingsPaths() const
    {
        std::vector<std::string> paths;
        // Keeps only requests ending in /Setting.xml, in the order the server recorded them.
        for (const std::string& path : Paths(content))
            if (path.ends_with("/Setting.xml"))
                paths.push_back(path);
        return paths;
    }

    std::size_t Lookups() const
    {
        std::size_t lookups = 0;
        for (const std::string& path : Paths(content))
            lookups += path == "/area" ? 1 : 0;
        return lookups;
    }

    // Null until StartDevice finds the component.
    std::shared_ptr<DeviceUtility> device;
};

// What a call gives back: the number of results, the first one's type and text.
std::string Results(const std::string& call)
{
    lua_State* L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
    // Wraps the call in a vararg function so all its results are counted. The parentheses around
    // ... keep only the first value. For example, a call returning nothing gives 0:nil:nil, and
    // one returning the string 1.3.0 gives 1:string:1.3.0.
    return TestSupport::EvalLua(L, "(function(...) return select('#', ...) .. ':' .. type((...)) .. ':' .. "
                                   "tostring((...)) end)(" +
                                       call + ")");
}

TEST_F(DeviceUtilitySlowTest, VersionCodeAndFolderFollowTheManifest)
{
    StartDevice("testing");
    struct Case
    {
        const char* manifest; // nullptr: no manifest installed
        const char* version;
        // Expected major×1000000 + minor×1000 + patch for exactly three unsigned numbers, and 0
        // otherwise. For example, 1.2.7 gives 1002007, 2147.483.647 gives 2147483647, and one more
        // gives 0.
        int code;
        // When true, the folder is "production" rather than the version string.
        bool production;
    };
    const Case cases[] = {
        {"1.2.7", "1.2.7", 1002007, true},
        {"1.1.0", "1.1.0", 1001000, true},
        {"1.3.0", "1.3.0", 1003000, false},
        {"2.10.0", "2.10.0", 2010000, false},
        {"1.10.3", "1.10.3", 1010003, false},
        {"1.2", "1.2", 0, false},
        {"1.2.3.4", "1.2.3.4", 0, false},
        {"1..3", "1..3", 0, false},
        {"1.2.x", "1.2.x", 0, false},
        {"1.2.-3", "1.2.-3", 0, false},
        {"1.2.+3", "1.2.+3", 0, false},
        {"", "", 0, false},
        // the joined digits within 32 bits, and just beyond
        {"2147.483.647", "2147.483.647", 2147483647, false},
        {"2147.483.648", "2147.483.648", 0, false},
        {"99999999999.0.0", "99999999999.0.0", 0, false},
        {nullptr, "0.0.0", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.manifest ? c.manifest : "(no manifest)");
        // Removed each round so that a row without a manifest really has none. The getters must
        // reflect the file as it is now, without a restart.
        std::filesystem::remove(Writable() + "AndroidManifest.xml");
        if (c.manifest)
            Write("writable/AndroidManifest.xml", Manifest(c.manifest));
        EXPECT_EQ(c.version, device->GetVersion());
        EXPECT_EQ(c.code, device->GetVersionCode());
        EXPECT_EQ(c.production, device->IsProductionVersion());
        // With false the folder is the version, or "production" for a production version. With
        // true it is always "production".
        device->SetLargestVersion(false);
        EXPECT_EQ(c.production ? "production" : c.version, device->GetCurrentVersionFolder());
        device->SetLargestVersion(true);
        EXPECT_EQ("production", device->GetCurrentVersionFolder());
        // No manifest means no package, so the expected name is empty.
        EXPECT_EQ(c.manifest ? "com.velmora.drovik" : "", device->GetPackageName());
    }
}

TEST_F(DeviceUtilitySlowTest, ManifestAttributesAreTakenFromOneLine)
{
    StartDevice("testing");
    struct Case
    {
        const char* manifest;
        const char* version;
        const char* package;
    };
    const Case cases[] = {
        // the first value that closes on its own line counts
        {"android:versionName=\"1.2\n.3\" android:versionName=\"1.3.1\"", "1.3.1", ""},
        {"package=\"a.b\" package=\"c.d\" android:versionName=\"1.0.0\" android:versionName=\"9.9.9\"", "1.0.0", "a.b"},
        {"android:versionName=\"1.4.0", "0.0.0", ""},
        {"android:versionName='1.4.0'", "0.0.0", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.manifest);
        // The row's text is the whole file, with no manifest element around it. A value left
        // unclosed, or quoted with single quotes, is not taken, which gives 0.0.0 and no package.
        Write("writable/AndroidManifest.xml", c.manifest);
        EXPECT_EQ(c.version, device->GetVersion());
        EXPECT_EQ(c.package, device->GetPackageName());
    }
}

TEST_F(DeviceUtilitySlowTest, TheSettingsAreFetchedFromTheVersionsFolder)
{
    Write("writable/AndroidManifest.xml", Manifest("1.3.0"));
    // The manifest says 1.3.0, so the first settings download goes to the 1.3.0 folder of the
    // testing path.
    content.Route("GET", TestingPathOf("1.3.0"), Reply(Settings()));
    StartDevice("testing");
    EXPECT_EQ((std::vector<std::string>{TestingPathOf("1.3.0")}), SettingsPaths());

    // A script that declares the largest version moves the next download to
    // the production folder.
    ASSERT_EQ("", RunLua("d:SetLargestVersion(true) Selvane.GetEnvironment():ReloadEnvironment()"));
    // The reload downloads again, and the second recorded path is the testing path's production
    // folder.
    ASSERT_TRUE(FramesUntil([&] { return SettingsPaths().size() == 2; }));
    EXPECT_EQ(TestingPathOf("production"), SettingsPaths()[1]);
}

TEST_F(DeviceUtilitySlowTest, ProductionFetchesTheProductionFolderWhateverTheVersion)
{
    Write("writable/AndroidManifest.xml", Manifest("1.3.0"));
    content.Route("GET", ProductionSettingsPath, Reply(Settings()));
    StartDevice("production");
    EXPECT_EQ((std::vector<std::string>{ProductionSettingsPath}), SettingsPaths());
    EXPECT_EQ("production", device->GetCurrentVersionFolder());
}

struct AddressCase
{
    const char* name;
    int status;
    std::string body;
    // Lookups expected, retries included.
    std::size_t tries;
    std::string ip;
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const AddressCase& c, std::ostream* out)
{
    *out << c.name;
}

class PublicAddressSlowTest : public DeviceUtilitySlowTest, public ::testing::WithParamInterface<AddressCase>
{};

TEST_P(PublicAddressSlowTest, TheLookupsAnswerGivesTheAddress)
{
    const AddressCase& c = GetParam();
    content.Route("GET", "/area", Reply(c.body, c.status));
    StartDevice("testing");
    // Waits for the expected number of lookups, then drains the queue. Any extra retry would be
    // sent by then, so the final count catches it.
    ASSERT_TRUE(FramesUntil([&] { return Lookups() == c.tries; }));
    DrainRequestQueue();
    EXPECT_EQ(c.ip, device->GetIp());
    EXPECT_EQ(c.ip, EvalLua("d:GetIp()"));
    EXPECT_EQ(c.tries, Lookups()) << "a lookup is made once, its tries included";
}

// With one comma-separated field the address is that field; with more it is the second field. A
// trailing empty field or an empty body gives "". A 404 is tried 3 times and leaves the address
// empty. The Big5 field is expected back as UTF-8.
INSTANTIATE_TEST_SUITE_P(Replies, PublicAddressSlowTest,
    ::testing::Values(AddressCase{"AreaAddressAndMore", 200, "TW,1.2.3.4,x", 1, "1.2.3.4"},
        AddressCase{"AddressAlone", 200, "1.2.3.4", 1, "1.2.3.4"},
        AddressCase{"AreaAndAddress", 200, "TW,203.0.113.9", 1, "203.0.113.9"},
        // Big5 text is read as such: the area in Han characters, or a place name after the comma
        AddressCase{"Big5Area", 200, "\xA5\x78\xC6\x57,1.2.3.4", 1, "1.2.3.4"},
        AddressCase{"Big5Field", 200, "TW,\xA5\x78\xC6\x57", 1, "\xE5\x8F\xB0\xE7\x81\xA3"},
        AddressCase{"EmptyField", 200, "TW,", 1, ""}, AddressCase{"EmptyBody", 200, "", 1, ""},
        AddressCase{"Failure", 404, "TW,1.2.3.4", 3, ""}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceUtilitySlowTest, WithoutALookupAddressTheAddressStaysEmpty)
{
    // Without areaAndIp, no lookup is made. Draining the queue first gives a lookup time to appear
    // before the count.
    Write("shipped/SelvaneLua/Setting.xml", "<Settings><testing/></Settings>");
    ASSERT_TRUE(StartUntilReady("testing", Selvane::COMP_DEVICE_UTILITY));
    DrainRequestQueue();
    EXPECT_EQ("", Selvane::FindComp<DeviceUtility>(Selvane::COMP_DEVICE_UTILITY)->GetIp());
    EXPECT_EQ(0u, Lookups());
}

// Every method of the scripts' class, with the kind and value of its answer.
TEST_F(DeviceUtilitySlowTest, ScriptsReachEveryMethod)
{
    Write("writable/AndroidManifest.xml", Manifest("1.3.0"));
    // A 1400×640 view is set before start, so the screen width and height rows have known answers.
    auto* view = cocos2d::GLViewImpl::create("device");
    view->setFrameSize(1400, 640);
    cocos2d::Director::getInstance()->setOpenGLView(view);
    StartDevice("testing");

    // text prefixes a single string result; nothing is what a call that returns no values gives.
    const std::string text = "1:string:";
    const std::string nothing = "0:nil:nil";
    struct Case
    {
        std::string call;
        std::string results;
    };
    // The rows run in order and depend on one another. The clipboard set to "copied" is still
    // there after CopyToClipboard returns false. UpdateWebDevice then sets the values read back in
    // the two rows after it. GetDeviceMemory is total physical memory shifted right by 30, i.e.
    // whole gibibytes.
    const Case cases[] = {
        {"d:GetVersion()", text + "1.3.0"},
        {"d:GetVersionCode()", "1:number:1003000"},
        {"d:IsAndroidOfficial()", "1:boolean:false"},
        {"d:IsAndroid()", "1:boolean:false"},
        {"d:IsiOS()", "1:boolean:false"},
        {"d:GetIOSDeviceType()", text + "DevUnknow"},
        {"d:GetiOSIDFV()", text},
        {"d:GetiOSADID()", text},
        {"d:GetPackageName()", text + "com.velmora.drovik"},
        {"d:GetMacAddress()", text + Selvane::MacAddressText(os::GetNetworkAdapters())},
        {"d:GetUserClientType(true)", "1:number:257"},
        {"d:Share()", nothing},
        {"d:ShareThree('title', 'text', 'http://x', true)", nothing},
        {"d:CheckAppIsInstalled('app')", "1:boolean:false"},
        {"d:LaunchApp('scheme', 'package', 'store')", nothing},
        {"d:OpenDialer('123')", nothing},
        {"d:EnableSmsOtpAutofill()", nothing},
        {"d:GetOSVersion()", text},
        {"d:GetDeviceModel()", text},
        {"d:GetSystemInfoMachine()", text},
        {"d:GetVirtualMemoryInfo()", text},
        {"d:GetDeviceMemory()", text + std::to_string(os::GetTotalPhysicalMemory() >> 30)},
        {"d:GetAvailableMemory()", text + "0"},
        {"d:GetAppMemoryUsage()", text + "0"},
        {"d:GetGraphicsMemory()", text + "0"},
        {"d:GetLiveTextureCount()", "1:number:" + std::to_string(cocos2d::Texture2D::getLiveTextureCount())},
        {"d:GetWebDeviceNo()", text},
        {"d:IsWindows()", "1:boolean:true"},
        {"d:GetWebDeviceId()", text},
        {"d:RequestMail()", nothing},
        {"#d:GetAppsFlyerInfo() + (type(d:GetAppsFlyerInfo()) == 'table' and 0 or 100)", "1:number:0"},
        {"d:GetIMEIFromDevice()", text},
        {"d:GetAdvertisingId()", text},
        {"d:GetAppSetId()", text},
        {"d:GetAppSetIdScope()", "1:number:0"},
        {"d:GetAndroidId()", text},
        {"d:CheckAllIdentifiersForWeb(1)", nothing},
        {"d:GetLoginFlagToStorage()", text},
        {"d:SaveLoginFlagToStorage('1')", nothing},
        {"d:GetFCMToken()", text},
        {"d:SetClipBoardString('copied')", nothing},
        {"d:GetStringFromClipboard()", text + "copied"},
        {"d:GetScreenWidth()", "1:number:1400"},
        {"d:GetScreenHeight()", "1:number:640"},
        {"d:SetOrientation(1)", nothing},
        {"d:SetHorizontalSide(1)", nothing},
        {"d:GetIp()", text},
        {"d:RegisterFCMTopic()", nothing},
        {"d:CheckNotification()", "1:boolean:true"},
        {"d:GoToNotificationSettings()", nothing},
        {"d:SetLargestVersion(false)", nothing},
        {"d:IsLargestVersion()", "1:boolean:false"},
        {"d:GetCurrentVersionFolder()", text + "1.3.0"},
        {"d:IsProductionVersion()", "1:boolean:false"},
        {"d:RequestIDFA()", nothing},
        {"d:GetATTStatus()", "1:number:-1"},
        {"d:SetIOSHomeIndicatorAutoHide(true)", nothing},
        {"d:IsDeviceReady()", "1:boolean:false"},
        {"d:EnterPipMode()", nothing},
        {"d:CopyToClipboard('not copied')", "1:boolean:false"},
        {"d:GetStringFromClipboard()", text + "copied"},
        {"d:SaveStringInDeviceStorage('key', 'value')", nothing},
        {"d:GetStringFromDeviceStorage('key')", text},
        {"d:GetNewDeviceId()", text},
        {"d:GetDeviceId()", text},
        {"d:LoadBrinmoorDeviceId()", nothing},
        {"d:UpdateWebDevice('2187', 'web-device')", nothing},
        {"d:GetDeviceId() .. ' ' .. d:GetWebDeviceNo()", text + "2187 2187"},
        {"d:GetNewDeviceId() .. ' ' .. d:GetWebDeviceId()", text + "web-device web-device"},
        {"d:EncodeSHA256('abc')", text + "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"d:EncodeSHA256('')", text + "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"d:GetDeviceUUID()", text},
        {"d:GetAppUUID()", text},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.results, Results(c.call)) << c.call;
}

TEST_F(DeviceUtilitySlowTest, ArgumentsFollowTheBindingRules)
{
    StartDevice("testing");
    // Arguments of the wrong kind raise Lua's argument error.
    for (const char* call : {"d:CheckAllIdentifiersForWeb({})", "d:CheckAllIdentifiersForWeb('x')",
             "d:CheckAllIdentifiersForWeb()", "d:SetOrientation('portrait')", "d:SetClipBoardString({})",
             "d:SetClipBoardString()", "d:EncodeSHA256(nil)", "d:UpdateWebDevice('1')", "d:LaunchApp('a', 'b')",
             "d:CheckAppIsInstalled(true)", "d:GetStringFromDeviceStorage()", "d:SetHorizontalSide('left')",
             "d:ShareThree('a', {})", "d:ShareThree('a', 'b', false)", "d.GetVersion({})", "d.GetVersion()"})
    {
        // RunLua returns Lua's error text, which must contain "bad argument".
        std::string error = RunLua(call);
        EXPECT_NE(std::string::npos, error.find("bad argument")) << call << ": " << error;
    }

    // Numbers are texts; flags take any value by Lua's truth; ShareThree may
    // leave out its trailing texts.
    struct Case
    {
        std::string call;
        std::string results;
    };
    // SetLargestVersion(0) and ('') are true because Lua counts only nil and false as false.
    // SetOrientation(1.9) is accepted. ShareThree accepts a number in place of a text.
    for (const Case& c : {Case{"d:SetClipBoardString(12) or d:GetStringFromClipboard()", "1:string:12"},
             Case{"d:EncodeSHA256(1) == d:EncodeSHA256('1')", "1:boolean:true"},
             Case{"d:SetLargestVersion(0) or d:IsLargestVersion()", "1:boolean:true"},
             Case{"d:SetLargestVersion(nil) or d:IsLargestVersion()", "1:boolean:false"},
             Case{"d:SetLargestVersion('') or d:IsLargestVersion()", "1:boolean:true"},
             Case{"d:SetLargestVersion() or d:IsLargestVersion()", "1:boolean:false"},
             Case{"d:GetUserClientType()", "1:number:257"}, Case{"d:ShareThree()", "0:nil:nil"},
             Case{"d:ShareThree('a')", "0:nil:nil"}, Case{"d:ShareThree('a', 2, nil, {})", "0:nil:nil"},
             Case{"d:SetOrientation(1.9)", "0:nil:nil"}})
        EXPECT_EQ(c.results, Results(c.call)) << c.call;
    EXPECT_EQ("", EvalLua("d:GetWebDeviceNo()")) << "nothing was registered by the refused calls";
}

TEST_F(DeviceUtilitySlowTest, TheClipboardKeepsUtf8TextAsItIs)
{
    StartDevice("testing");
    for (const std::string& text : {std::string("plain"), std::string("\xE5\x8F\xB0\xE7\x81\xA3 \xF0\x9F\x98\x80"),
             std::string("two\nlines\r\n"), std::string()})
    {
        device->SetClipBoardString(text);
        EXPECT_EQ(text, device->GetStringFromClipboard());
        // Also read from the operating system's clipboard, so the text really round-trips through
        // it.
        EXPECT_EQ(text, os::GetClipboardText()) << "on the system's clipboard";
    }
    // What another program put there reads back the same way.
    os::SetClipboardText(u"\u6F22\u5B57");
    EXPECT_EQ("\xE6\xBC\xA2\xE5\xAD\x97", EvalLua("d:GetStringFromClipboard()"));
}

// The orientation belongs to the process: landscape at start-up.
TEST_F(DeviceUtilitySlowTest, OrientationResizesTheWindowOnlyWhenItChanges)
{
    auto* view = cocos2d::GLViewImpl::create("device");
    view->setFrameSize(800, 600);
    cocos2d::Director::getInstance()->setOpenGLView(view);
    StartDevice("testing");
    struct Step
    {
        int orientation;
        // Expected frame and design sizes after the step. A design size of 0×0 means none has been
        // set yet.
        float frameWidth, frameHeight, designWidth, designHeight;
    };
    // After each step the frame is marked, so that a step that does nothing leaves the mark.
    const Step steps[] = {
        {1, 1, 1, 0, 0},          // landscape already: nothing
        {0, 416, 910, 640, 1400}, // portrait
        {0, 1, 1, 640, 1400},     // portrait again: nothing
        {1, 1400, 640, 1400, 640},
        {2, 1400, 640, 1400, 640}, // another landscape value resizes again
        {2, 1, 1, 1400, 640},
    };
    view->setFrameSize(1, 1);
    // A step resizes only when the value differs from the last one applied. 1 is already in force
    // at start-up, while 2 after 1 resizes although both are landscape.
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.orientation);
        ASSERT_EQ("", RunLua("d:SetOrientation(" + std::to_string(step.orientation) + ")"));
        EXPECT_EQ(step.frameWidth, view->getFrameSize().width);
        EXPECT_EQ(step.frameHeight, view->getFrameSize().height);
        EXPECT_EQ(step.designWidth, view->getDesignResolutionSize().width);
        EXPECT_EQ(step.designHeight, view->getDesignResolutionSize().height);
        // The policy is checked only once a design size exists; the first step leaves it at 0×0.
        if (step.designWidth != 0)
        {
            EXPECT_EQ(cocos2d::ResolutionPolicy::SHOW_ALL, view->getResolutionPolicy());
        }
        view->setFrameSize(1, 1);
    }
}

// Counters are kept in production only, once a name, per object.
TEST_F(DeviceUtilitySlowTest, CountersKeepEachNameOnceInProduction)
{
    content.Route("GET", ProductionSettingsPath, Reply(Settings()));
    StartDevice("production");
    // Start-up waited only for the device component, so this checks that the counter component is
    // ready too.
    ASSERT_TRUE(Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_COUNTER));
    // first sends "a" twice, and second sends the number 7, which is kept as the text "7".
    // SendEvent adds nothing to the counter list.
    ASSERT_EQ("", RunLua("first = Selvane.Counter() second = Selvane.Counter()\n"
                         "first:SendCounter('a') first:SendCounter('b') first:SendCounter('a')\n"
                         "second:SendCounter('b') second:SendCounter(7)\n"
                         "first:SendEvent('category', 'action', 'label', 3)"));
    lua_State* L = LuaState();
    // Reads the Lua objects back as C++ pointers through luabridge to inspect their lists.
    auto* first = luabridge::getGlobal(L, "first").cast<Selvane::Counter*>();
    auto* second = luabridge::getGlobal(L, "second").cast<Selvane::Counter*>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), first->GetSentCounters());
    EXPECT_EQ((std::vector<std::string>{"b", "7"}), second->GetSentCounters());

    for (const char* call : {"first:SendCounter({})", "first:SendCounter()", "first:SendEvent('a', 'b', 'c', 'd')",
             "first:SendEvent('a', 'b', {}, 1)"})
    {
        std::string error = RunLua(call);
        EXPECT_NE(std::string::npos, error.find("bad argument")) << call << ": " << error;
    }
    // The refused calls leave first's list unchanged.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), first->GetSentCounters());
}

TEST_F(DeviceUtilitySlowTest, CountersAreNotKeptOutsideProduction)
{
    StartDevice("testing");
    ASSERT_EQ("", RunLua("counter = Selvane.Counter() counter:SendCounter('a') counter:SendCounter('b')"));
    auto* counter = luabridge::getGlobal(LuaState(), "counter").cast<Selvane::Counter*>();
    ASSERT_TRUE(counter);
    EXPECT_TRUE(counter->GetSentCounters().empty());
}

TEST(MacAddressTest, TheFirstAdapterWithASixByteAddressCounts)
{
    // Only an adapter with exactly six hardware bytes counts; the longer one is skipped. The bytes
    // are written as upper-case hex pairs joined by dashes. With no fitting adapter, the all-zero
    // text is given.
    const std::vector<std::uint8_t> ethernet{0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xE5};
    const std::vector<std::uint8_t> second{0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};
    const std::vector<std::uint8_t> longer{0x80, 0x00, 0x02, 0x08, 0xFE, 0x80, 0x00, 0x00};
    struct Case
    {
        const char* name;
        std::vector<os::NetworkAdapter> adapters;
        const char* text;
    };
    const Case cases[] = {
        {"none", {}, "00-00-00-00-00-00"},
        {"no hardware address", {{"tun0", {}, {"10.8.0.1"}}}, "00-00-00-00-00-00"},
        {"only a longer address", {{"ib0", longer, {}}}, "00-00-00-00-00-00"},
        {"after adapters without one", {{"tun0", {}, {}}, {"ib0", longer, {}}, {"eth0", ethernet, {}}},
            "00-1A-2B-C3-D4-E5"},
        {"the first of two", {{"eth0", ethernet, {}}, {"eth1", second, {}}}, "00-1A-2B-C3-D4-E5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Selvane::MacAddressText(c.adapters)) << c.name;
}

// Scripts asking for the device before component 2 exists get nil.
TEST(DeviceUtilityLuaTest, TheGetterGivesNilWithoutTheComponent)
{
    TestSupport::HeadlessEngine engine;
    // Started with the base CompFactory, under which this test expects no device component.
    // Registering the Lua class by hand then leaves the getter returning nil.
    Selvane::Baal::GetInstance()->Start(std::make_shared<Selvane::CompFactory>());
    lua_State* L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
    Selvane::DeviceUtility::RegisterLua(L);
    EXPECT_EQ("nil", TestSupport::EvalLua(L, "Selvane.GetDeviceUtiliy()"));
    EXPECT_EQ("table", TestSupport::EvalLua(L, "type(Selvane.DeviceUtility)"));
    // Calling the class table as a constructor fails, so RunLua returns error text.
    EXPECT_NE("", TestSupport::RunLua(L, "Selvane.DeviceUtility()")) << "scripts cannot make one";
}
}
