/*
 * Keeps the component's engine web views in m_views under string keys and drives them for Lua
 * through the class registered in RegisterLua. NewHiddenView makes each view hidden and retained,
 * and every path that drops one from the map (RemoveView, Release) detaches and releases it.
 * ShowInScene adds a view to the running scene at once, or records its key in m_waiting and polls
 * each frame through AddWaitingViews until a scene exists. Lua callbacks are wrapped so that a
 * failing function is reported through DebugComp and does not escape into the engine.
 */
#include "Selvane/WebComp.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/PlatformBridges.h"

#include "cocos2d/Device.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/ui/UIWebView.h"
#include "luabridge/Namespace.h"

#include <optional>

namespace Selvane
{
namespace
{
// Key of the per-frame entry that polls for a running scene; schedule, isScheduled and unschedule
// all pair it with this component as target, so each component has at most one such entry.
constexpr const char* WaitForSceneKey = "WebComp.WaitForScene";

std::shared_ptr<WebComp> GetFrameworkWebComp()
{
    return FindComp<WebComp>(COMP_WEB);
}

cocos2d::Scene* RunningScene()
{
    return cocos2d::Director::getInstance()->getRunningScene();
}

cocos2d::Scheduler* Scheduler()
{
    return cocos2d::Director::getInstance()->getScheduler();
}

WebComp::WebView* NewHiddenView(const std::string& key)
{
    auto* view = WebComp::WebView::create(key);
    // The retain keeps the view alive after the autorelease pool drains; it is matched by the
    // release in RemoveView or Release.
    view->retain();
    view->setVisible(false);
    return view;
}

// Only nil and false hold no function to ask.
bool HoldsFunction(const luabridge::LuaRef& function)
{
    // Only nil and false are ruled out, so a number or a table also counts; calling it raises a
    // Lua error, which CallScript catches and reports.
    return !function.isNil() && !(function.isBool() && !function.cast<bool>());
}

// Calls the script's function with the address; its first result, or none
// when it fails, which goes to the error sink.
std::optional<luabridge::LuaRef> CallScript(
    const luabridge::LuaRef& function, const std::string& url, const char* event)
{
    try
    {
        return function(url);
    }
    catch (const luabridge::LuaException& error)
    {
        // The event name goes into the message, e.g. a failing JS callback is sent as
        // "Selvane::WebComp OnJSCallback: " followed by the Lua error text.
        DebugComp::SendError(std::string("Selvane::WebComp ") + event + ": " + error.what());
        return std::nullopt;
    }
}

WebComp::WebView::ccWebViewCallback EventCallable(luabridge::LuaRef function, const char* event)
{
    // The Lua reference is moved into the callback and lives as long as the view keeps it; the
    // event pointer is always a string literal from the callers here, and any result is ignored.
    return [function = std::move(function), event](WebComp::WebView*, const std::string& url) {
        if (HoldsFunction(function))
            CallScript(function, url, event);
    };
}
}

WebComp::~WebComp()
{
    // The views are the component's alone: they go with it.
    Release();
}

void WebComp::Init()
{
    // Guarded so that a second Init keeps the existing default view and does not overwrite its
    // retained pointer.
    if (!FindView(DefaultKey))
        m_views[DefaultKey] = NewHiddenView(DefaultKey);
}

void WebComp::Release()
{
    // Unscheduled first, because the pending callback captures this and must not run once the
    // component is gone.
    Scheduler()->unschedule(WaitForSceneKey, this);
    m_waiting.clear();
    // The map is moved out before the loop, so m_views is already empty while the views are
    // detached and released; clear puts the moved-from map in a known empty state.
    auto views = std::move(m_views);
    m_views.clear();
    for (auto& [key, view] : views)
    {
        view->removeFromParent();
        view->release();
    }
}

void WebComp::Register()
{
    RegisterLua(GetEngineLuaState());
}

void WebComp::OnChangeSceneComplete(int /*currentSceneId*/)
{
    // Views keep their map entry and their parent; only visibility changes, so Lua must call
    // SetVisible again after a scene change.
    for (auto& [key, view] : m_views)
        view->setVisible(false);
}

WebComp::WebView* WebComp::FindView(const std::string& key) const
{
    auto found = m_views.find(key);
    // An unknown key gives nullptr, which every public operation treats as a no-op, or as false
    // for the queries.
    return found == m_views.end() ? nullptr : found->second;
}

void WebComp::ShowInScene(const std::string& key, WebView* view)
{
    if (cocos2d::Scene* scene = RunningScene())
    {
        scene->addChild(view);
        return;
    }
    // A set, so asking twice for one key before a scene runs records it once.
    m_waiting.insert(key);
    if (!Scheduler()->isScheduled(WaitForSceneKey, this))
        Scheduler()->schedule([this](float) { AddWaitingViews(); }, this, 0, false, WaitForSceneKey);
}

void WebComp::AddWaitingViews()
{
    cocos2d::Scene* scene = RunningScene();
    if (!scene)
        return;
    Scheduler()->unschedule(WaitForSceneKey, this);
    // Taken out before the loop so m_waiting ends empty and a later ShowInScene starts a new
    // schedule.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const std::string& key : waiting)
    {
        WebView* view = FindView(key);
        // FindView covers keys no longer in the map, and a view that already has a parent is not
        // added a second time.
        if (view && !view->getParent())
            scene->addChild(view);
    }
}

bool WebComp::CreateWebView(const std::string& key)
{
    if (WebView* view = FindView(key))
    {
        if (!view->getParent())
            ShowInScene(key, view);
        // Only a parentless view is shown again; false tells Lua that no new view was made.
        return false;
    }
    WebView* view = NewHiddenView(key);
    m_views[key] = view;
    ShowInScene(key, view);
    return true;
}

void WebComp::RemoveView(const std::string& key)
{
    auto found = m_views.find(key);
    if (found == m_views.end())
        return;
    WebView* view = found->second;
    // The map entry and any pending wait go before the release, so AddWaitingViews cannot reach
    // the released view.
    m_views.erase(found);
    m_waiting.erase(key);
    view->removeFromParent();
    view->release();
}

bool WebComp::RemoveWebView(const std::string& key)
{
    if (!FindView(key))
        return false;
    RemoveView(key);
    return true;
}

void WebComp::Reset(const std::string& key)
{
    bool visible = false;
    if (WebView* old = FindView(key))
    {
        visible = old->isVisible();
        // Only visibility carries over: the old view's page, position, size, scheme and Lua
        // callbacks go with it.
        RemoveView(key);
    }
    WebView* view = NewHiddenView(key);
    view->setVisible(visible);
    m_views[key] = view;
    ShowInScene(key, view);
}

void WebComp::SetJavascriptInterfaceScheme(const std::string& scheme, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->setJavascriptInterfaceScheme(scheme);
}

void WebComp::LoadURL(const std::string& url, bool cleanCachedData, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->loadURL(url, cleanCachedData, false);
}

void WebComp::LoadFile(const std::string& file, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->loadFile(file);
}

void WebComp::Reload(const std::string& key)
{
    if (WebView* view = FindView(key))
        view->reload();
}

void WebComp::EvaluateJS(const std::string& script, const std::string& key)
{
    WebView* view = FindView(key);
    if (!view)
        return;
    // The close image path is the writable folder plus CloseImageName, converted to UTF-16 and set
    // for both states before every script run.
    std::u16string closeImage =
        cocos2d::Device::StringToWString(cocos2d::FileUtils::getInstance()->getWritablePath() + CloseImageName);
    view->setCloseImage(closeImage, closeImage);
    view->evaluateJS(script);
}

void WebComp::SetScalesPageToFit(bool scales, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->setScalesPageToFit(scales);
}

void WebComp::SetVisible(bool visible, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->setVisible(visible);
}

bool WebComp::IsVisible(const std::string& key)
{
    WebView* view = FindView(key);
    return view && view->isVisible();
}

void WebComp::SetPosition(int x, int y, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->setPosition(static_cast<float>(x), static_cast<float>(y));
}

void WebComp::SetSize(int width, int height, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->setContentSize({static_cast<float>(width), static_cast<float>(height)});
}

void WebComp::LoadHTMLString(const std::string& html, const std::string& baseURL)
{
    // These five always use DefaultKey, so they do nothing, or answer false, once that view is
    // removed or released.
    if (WebView* view = FindView(DefaultKey))
        view->loadHTMLString(html, baseURL);
}

bool WebComp::CanGoBack()
{
    WebView* view = FindView(DefaultKey);
    return view && view->canGoBack();
}

bool WebComp::CanGoForward()
{
    WebView* view = FindView(DefaultKey);
    return view && view->canGoForward();
}

void WebComp::GoBack()
{
    if (WebView* view = FindView(DefaultKey))
        view->goBack();
}

void WebComp::GoForward()
{
    if (WebView* view = FindView(DefaultKey))
        view->goForward();
}

void WebComp::SetOnShouldStartLoading(luabridge::LuaRef function, const std::string& key)
{
    WebView* view = FindView(key);
    if (!view)
        return;
    view->setOnShouldStartLoading([function = std::move(function)](WebView*, const std::string& url) {
        // With no function the load is allowed; a failing call leaves the result empty, so the
        // load is refused.
        if (!HoldsFunction(function))
            return true;
        auto result = CallScript(function, url, "OnShouldStartLoading");
        return result && result->cast<bool>();
    });
}

void WebComp::SetOnDidFinishLoading(luabridge::LuaRef function, const std::string& key)
{
    // The finish, fail and JS callbacks share EventCallable and differ only in the event name used
    // in error reports.
    if (WebView* view = FindView(key))
        view->setOnDidFinishLoading(EventCallable(std::move(function), "OnDidFinishLoading"));
}

void WebComp::SetOnDidFailLoading(luabridge::LuaRef function, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->setOnDidFailLoading(EventCallable(std::move(function), "OnDidFailLoading"));
}

void WebComp::SetOnJSCallback(luabridge::LuaRef function, const std::string& key)
{
    if (WebView* view = FindView(key))
        view->setOnJSCallback(EventCallable(std::move(function), "OnJSCallback"));
}

void WebComp::OpenUrlByNativeWebBrowser(const std::string& url)
{
    OpenWebPage(url);
}

void WebComp::RegisterLua(lua_State* L)
{
    // Each name binds the member of the same name, except "ReloadWeb", a second name for Reload.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetWebComp", &GetFrameworkWebComp)
        .beginClass<WebComp>("WebComp")
        .addFunction("Reset", &WebComp::Reset)
        .addFunction("SetJavascriptInterfaceScheme", &WebComp::SetJavascriptInterfaceScheme)
        .addFunction("LoadHTMLString", &WebComp::LoadHTMLString)
        .addFunction("LoadURL", &WebComp::LoadURL)
        .addFunction("LoadFile", &WebComp::LoadFile)
        .addFunction("StopLoading", &WebComp::StopLoading)
        .addFunction("Reload", &WebComp::Reload)
        .addFunction("ReloadWeb", &WebComp::Reload)
        .addFunction("CanGoBack", &WebComp::CanGoBack)
        .addFunction("CanGoForward", &WebComp::CanGoForward)
        .addFunction("GoBack", &WebComp::GoBack)
        .addFunction("GoForward", &WebComp::GoForward)
        .addFunction("EvaluateJS", &WebComp::EvaluateJS)
        .addFunction("SetScalesPageToFit", &WebComp::SetScalesPageToFit)
        .addFunction("SetOnShouldStartLoading", &WebComp::SetOnShouldStartLoading)
        .addFunction("SetOnDidFinishLoading", &WebComp::SetOnDidFinishLoading)
        .addFunction("SetOnDidFailLoading", &WebComp::SetOnDidFailLoading)
        .addFunction("SetOnJSCallback", &WebComp::SetOnJSCallback)
        .addFunction("SetVisible", &WebComp::SetVisible)
        .addFunction("SetPosition", &WebComp::SetPosition)
        .addFunction("SetSize", &WebComp::SetSize)
        .addFunction("OpenUrlByNativeWebBrowser", &WebComp::OpenUrlByNativeWebBrowser)
        .addFunction("IsVisible", &WebComp::IsVisible)
        .addFunction("CreateWebView", &WebComp::CreateWebView)
        .addFunction("RemoveWebView", &WebComp::RemoveWebView)
        .addFunction("GetH5WebKey", &WebComp::GetH5WebKey)
        .endClass()
        .endNamespace();
}
}
