/*
 * Binds the component, the clock, the text helpers, random generators and the tables of the
 * mobile-only services into the Lua namespace Selvane. Each table entry is a luabridge function or
 * lambda that forwards to the platform bridges, or takes its arguments and does nothing. Scripts
 * reach the component itself through GetGlobalFuncComp, which looks it up by its component id on
 * every call. Random objects handed to scripts carry their own engine reference, and picture
 * callbacks send script errors to the error sink.
 */
#include "Selvane/GlobalFuncComp.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"
#include "Selvane/ImagePicker.h"
#include "Selvane/PlatformBridges.h"
#include "Selvane/ScriptRandom.h"

#include "Orrin/Random.h"
#include "Orrin/TickCount.h"
#include "luabridge/Namespace.h"

#include <cstdint>
#include <memory>
#include <string>

// The scripts' global functions and tables. Integers reach the scripts as
// signed 32-bit values: a number of 2^31 or more arrives negative.
namespace Selvane
{
namespace
{
std::shared_ptr<GlobalFuncComp> GetFrameworkGlobalFuncComp()
{
    // The lookup runs on every script call, so the script gets whatever component is registered
    // under that id at that moment.
    return FindComp<GlobalFuncComp>(COMP_GLOBAL_FUNC);
}

std::int32_t AsScriptInteger(std::uint32_t value)
{
    // Reinterprets the bits: 3000000000 becomes -1294967296, while every value below 2^31 keeps
    // its value.
    return static_cast<std::int32_t>(value);
}

std::int32_t GetTickClock()
{
    // The tick count is taken modulo 2^32 before the conversion, so this clock wraps and turns
    // negative past 2^31 ticks.
    return AsScriptInteger(static_cast<std::uint32_t>(Orrin::TickCountManager::Instance().GetTickCount()));
}

float GetTickSecond()
{
    // Converted through double, then float, so the result has float precision: 1234 ticks give
    // 1.234.
    auto ticks = static_cast<double>(Orrin::TickCountManager::Instance().GetTickCount());
    return static_cast<float>(ticks) / 1000.0f;
}

bool IsBuildDebug()
{
    // Answers false in every build.
    return false;
}

// The value holds one engine reference of its own, so the generator stays
// valid for as long as the script can reach it, retained or not.
std::shared_ptr<Random> HeldByScript(Random* random)
{
    // The retain comes first. The deleter's release undoes it when the last shared_ptr copy goes,
    // which leaves the count where Create put it.
    random->retain();
    return std::shared_ptr<Random>(random, [](Random* held) { held->release(); });
}

// Calls a script's picture callback; its error goes to the error sink.
template <class... Values>
void CallPictureScript(const luabridge::LuaRef& callback, Values... values)
{
    // Only luabridge::LuaException is caught; its message goes to the error sink and the call
    // returns normally.
    try
    {
        callback(values...);
    }
    catch (const luabridge::LuaException& error)
    {
        DebugComp::SendError(error.what());
    }
}
}

void GlobalFuncComp::RegisterLua(lua_State* L)
{
    // The whole table is one chained statement: every beginNamespace and beginClass needs its
    // matching end, and the final endNamespace closes Selvane. Several entries are empty lambdas
    // that accept the script's arguments and return nothing.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetTickClock", &GetTickClock)
        .addFunction("GetTickSecond", &GetTickSecond)
        .addFunction("IsBuildDebug", &IsBuildDebug)
        .addFunction("GetGlobalFuncComp", &GetFrameworkGlobalFuncComp)
        .beginClass<GlobalFuncComp>("GlobalFuncComp")
        .addFunction("SaveToPng", &GlobalFuncComp::SaveToPng)
        .addFunction("UnzipAsync", &GlobalFuncComp::UnzipAsync)
        .addFunction("WriteFileAsync", &GlobalFuncComp::WriteFileAsync)
        .addFunction("DownloadAsync", &GlobalFuncComp::DownloadAsync)
        .endClass()

        .beginNamespace("GoogleAnalytics")
        .addFunction("SetUserID", [](int /*userId*/) {})
        .addFunction(
            "SendEventTracker", [](const std::string& category, const std::string& action, const std::string& label,
                                    int value) { GoogleAnalytics::SendEventTracker(category, action, label, value); })
        .addFunction("SendViewTracker", [](const std::string& view) { GoogleAnalytics::SendViewTracker(view); })
        .endNamespace()

        .beginNamespace("PictureCross")
        .addFunction("PickAndClipImage",
            [](int /*width*/, int /*height*/, luabridge::LuaRef callback) {
                // A callback that is not a function leaves the answer empty, but the picker is
                // still started; width and height are ignored.
                PickCallback answer;
                if (callback.isFunction())
                    answer = [callback](bool ok, const std::string& path) { CallPictureScript(callback, ok, path); };
                PickAndClipImageWin32(answer);
            })
        .addFunction("PickImageFromGallery",
            [](luabridge::LuaRef callback) {
                GalleryCallback answer;
                if (callback.isFunction())
                    answer = [callback](bool ok, const std::string& path, int width, int height) {
                        CallPictureScript(callback, ok, path, width, height);
                    };
                PickImageFromGalleryWin32(answer);
            })
        .endNamespace()

        .beginNamespace("StringUtils")
        .addFunction("StringTrimDoubleQuote", &StringUtils::StringTrimDoubleQuote)
        .addFunction("ToUpperCase", &StringUtils::ToUpperCase)
        .addFunction("ConvertThousands", &StringUtils::ConvertThousands)
        .endNamespace()

        .beginNamespace("Orrin")
        .addFunction("GenRandomUint",
            [](std::uint32_t a, std::uint32_t b) { return AsScriptInteger(Orrin::GenRandomUint(a, b)); })
        .endNamespace()

        .beginNamespace("Random")
        .beginClass<Random>("Random")
        .addStaticFunction("Create", [] { return HeldByScript(Random::Create()); })
        .addStaticFunction(
            "CreateWithSeed", [](std::uint32_t seed) { return HeldByScript(Random::CreateWithSeed(seed)); })
        .addCFunction("Next",
            [](lua_State* L) -> int {
                // Argument 1 is the Random object itself. The result is pushed as a Lua number,
                // and the 1 returned tells Lua there is one value.
                lua_pushnumber(L, AsScriptInteger(luabridge::Stack<Random&>::check(L, 1).Next()));
                return 1;
            })
        .addCFunction("Generate",
            [](lua_State* L) -> int {
                // The same as Next: one draw, reinterpreted as a script integer.
                lua_pushnumber(L, AsScriptInteger(luabridge::Stack<Random&>::check(L, 1).Next()));
                return 1;
            })
        .addCFunction("NextUint",
            [](lua_State* L) -> int {
                Random& random = luabridge::Stack<Random&>::check(L, 1);
                // The bounds are arguments 2 and 3, each checked as an unsigned 32-bit value
                // before the draw.
                auto a = luabridge::Stack<std::uint32_t>::check(L, 2);
                auto b = luabridge::Stack<std::uint32_t>::check(L, 3);
                lua_pushnumber(L, AsScriptInteger(random.NextUint(a, b)));
                return 1;
            })
        .addFunction("NextFloat", &Random::NextFloat)
        .addFunction("retain", &Random::ScriptRetain)
        .addFunction("release", &Random::ScriptRelease)
        .endClass()
        .endNamespace()

        .beginNamespace("AppsFlyerCross")
        .addFunction("SetCurrencyCode", [](const std::string& code) { AppsFlyerCross::SetCurrencyCode(code); })
        .addFunction("SendEvent",
            [](const std::string& name, const std::string& value) { AppsFlyerCross::SendEvent(name, value); })
        .addFunction("SetUserId", [](const std::string& userId) { AppsFlyerCross::SetUserId(userId); })
        .addFunction("SendPurchaseEvent",
            [](const std::string& productId, const std::string& price, const std::string& currency) {
                AppsFlyerCross::SendPurchaseEvent(productId, price, currency);
            })
        .addFunction("GetUID", [] { return AppsFlyerCross::GetUID(); })
        .addFunction("ShowReviewAlert", [] {})
        .endNamespace()

        .beginNamespace("FacebookCross")
        .addFunction("SendPurchaseEvent", [](const std::string&, const std::string&, const std::string&, double) {})
        .addFunction("SendEvent", [](const std::string&, double) {})
        .addFunction("OpenPage", [](const std::string& pageId) { OpenPage(pageId); })
        .endNamespace()

        .beginNamespace("LocalPushCross")
        .addFunction("AddNoticfy", [](const std::string&, const std::string&, int, int, int) {})
        .addFunction("CancelNotify", [](int) {})
        .endNamespace()

        .beginNamespace("FireBaseCross")
        .addFunction("SetCurrencyCode", [](const std::string&) {})
        .addFunction("SetUserId", [](const std::string&) {})
        .addFunction("SendEvent", [](const std::string&, const std::string&) {})
        .addFunction("SendPurchaseEvent", [](const std::string&, const std::string&, const std::string&) {})
        .addFunction("RequestAppInstanceId", [] {})
        .addFunction("GetAppInstanceId", [] { return FireBaseCross::GetAppInstanceId(); })
        .addFunction("CrashlyticsLog", [](const std::string&) {})
        .addFunction("CrashlyticsSetCustomKey", [](const std::string&, const std::string&) {})
        .endNamespace()
        .endNamespace();
}
}
