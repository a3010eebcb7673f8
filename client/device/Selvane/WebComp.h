#pragma once

#include "Selvane/IComp.h"

#include "luabridge/LuaRef.h"

#include <map>
#include <set>
#include <string>

struct lua_State;

namespace cocos2d::experimental::ui
{
class WebView;
}

namespace Selvane
{
// Component 18: web pages inside the game window for the scripts. It holds
// engine web views (retained) by key, shows them in the running scene, loads
// pages into them, runs scripts in them and hands their four events to Lua
// functions. The hidden view under "H5_WebGame" is made at initialisation for
// the HTML5 games. The operations that take no key act on that view. A view
// asked for before any scene runs waits for the first one. Pages open in the
// system's browser only for http and https addresses. Main thread only.
class WebComp : public IComp, public ILuaBridge
{
public:
    using WebView = cocos2d::experimental::ui::WebView;

    static constexpr const char* DefaultKey = "H5_WebGame";
    static constexpr const char* CloseImageName = "ActivityPanel_CloseBtn_Push.png";

    WebComp() = default;
    ~WebComp() override;
    WebComp(const WebComp&) = delete;
    WebComp& operator=(const WebComp&) = delete;

    // Makes the hidden default view, in no scene yet.
    void Init() override;
    void Start() override {}
    // Removes and lets go of every view, the default one included.
    void Release() override;
    void Register() override;
    // The old scene took the views with it: every view is hidden.
    void OnChangeSceneComplete(int currentSceneId) override;

    // Not found: a hidden view in the running scene, true. Found: put back into
    // the running scene when it has left its scene, false.
    bool CreateWebView(const std::string& key);
    // Not found: false.
    bool RemoveWebView(const std::string& key);
    // A new, empty view under the key, as visible as the old one was.
    void Reset(const std::string& key);

    void SetJavascriptInterfaceScheme(const std::string& scheme, const std::string& key);
    void LoadURL(const std::string& url, bool cleanCachedData, const std::string& key);
    void LoadFile(const std::string& file, const std::string& key);
    void StopLoading(const std::string& /*key*/) {}
    void Reload(const std::string& key);
    // Gives the view the close button from the writable folder, then runs the script.
    void EvaluateJS(const std::string& script, const std::string& key);
    void SetScalesPageToFit(bool scales, const std::string& key);
    void SetVisible(bool visible, const std::string& key);
    bool IsVisible(const std::string& key);
    void SetPosition(int x, int y, const std::string& key);
    void SetSize(int width, int height, const std::string& key);

    // On the default view; nothing, or false, when there is none.
    void LoadHTMLString(const std::string& html, const std::string& baseURL);
    bool CanGoBack();
    bool CanGoForward();
    void GoBack();
    void GoForward();

    // The Lua value is called with the event's address when it is a function
    // (any value but nil and false is tried). "Should start loading" answers
    // its first result's truth; true when no function is set; false when the
    // function fails. A failing function is reported to the error sink.
    void SetOnShouldStartLoading(luabridge::LuaRef function, const std::string& key);
    void SetOnDidFinishLoading(luabridge::LuaRef function, const std::string& key);
    void SetOnDidFailLoading(luabridge::LuaRef function, const std::string& key);
    void SetOnJSCallback(luabridge::LuaRef function, const std::string& key);

    // Nothing is opened for anything but an http or https address.
    void OpenUrlByNativeWebBrowser(const std::string& url);
    std::string GetH5WebKey() const { return DefaultKey; }

    // The view under the key; none when not found.
    WebView* FindView(const std::string& key) const;

    // Registers "GetWebComp" and the class "WebComp" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    // Into the running scene, or kept until a scene runs.
    void ShowInScene(const std::string& key, WebView* view);
    void AddWaitingViews();
    void RemoveView(const std::string& key);

    std::map<std::string, WebView*> m_views;
    // Keys whose views wait for a running scene.
    std::set<std::string> m_waiting;
};
}
