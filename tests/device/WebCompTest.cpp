/*
 * Exercises the web component through its Lua getter over the headless engine. The checks cover
 * web views kept by key, placed into the running scene, shown, loaded, reset and removed, and the
 * four page events calling back into Lua. Start brings up the framework for the web component,
 * also needs the debug component ready, and routes the exception sink's reports into the global
 * errors; StartInScene adds a first scene. View looks a view up by key, and InRunningScene checks
 * that its parent is the scene running now. Many checks read what the engine's web view recorded,
 * such as its loads, reload count, close image and evaluated scripts.
 */
#include "Selvane/WebComp.h"

#include "LocalServicesFixture.h"

#include "cocos2d/Device.h"
#include "cocos2d/Scene.h"
#include "cocos2d/ui/UIWebView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Selvane::WebComp;
using WebView = cocos2d::experimental::ui::WebView;

// The web views over the headless engine; scripts reach the component as "web"
// and the error sink's reports gather in "errors".
class WebCompTest : public LocalServicesTest
{
protected:
    bool Start()
    {
        // Each step must succeed: the framework ready, the component found, the debug component
        // ready and the binding chunk run without error. Any failure answers false, which the
        // tests' ASSERT turns into a failed test.
        bool ready =
            StartFramework({{Selvane::COMP_WEB, [] { return std::make_shared<WebComp>(); }}}, Selvane::COMP_WEB);
        web = Selvane::FindComp<WebComp>(Selvane::COMP_WEB);
        // The debug component has to be ready because the chunk below sets the exception sink on
        // it.
        return ready && web && Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_DEBUG) &&
               Run("web = Selvane.GetWebComp()\n"
                   "errors = {}\n"
                   "Selvane.GetDebugComp():SetExceptionRcvFunc(function(text) errors[#errors + 1] = text end)")
                   .empty();
    }

    // The && skips the scene change when the start failed.
    bool StartInScene() { return Start() && ChangeScene(1); }

    WebView* View(const std::string& key) { return web->FindView(key); }

    static bool InRunningScene(WebView* view)
    {
        // A null view, or one with no parent, counts as outside the running scene.
        return view && view->getParent() && view->getParent() == cocos2d::Director::getInstance()->getRunningScene();
    }

    std::shared_ptr<WebComp> web;
};

TEST_F(WebCompTest, StartsWithTheHiddenDefaultViewInNoScene)
{
    ASSERT_TRUE(StartInScene());
    EXPECT_EQ("H5_WebGame", Eval("web:GetH5WebKey()"));
    WebView* view = View(WebComp::DefaultKey);
    ASSERT_TRUE(view);
    EXPECT_EQ("H5_WebGame", view->getName());
    // Before its first CreateWebView the default view exists but has no parent.
    EXPECT_EQ(nullptr, view->getParent());
    EXPECT_EQ("false", Eval("web:IsVisible('H5_WebGame')"));

    // Its first CreateWebView puts it into the scene without showing it.
    EXPECT_EQ("false", Eval("web:CreateWebView('H5_WebGame')"));
    EXPECT_TRUE(InRunningScene(view));
    EXPECT_EQ("false", Eval("web:IsVisible('H5_WebGame')"));
    EXPECT_EQ(view, View(WebComp::DefaultKey));
}

TEST_F(WebCompTest, ViewsAreMadeShownAndRemovedByKey)
{
    ASSERT_TRUE(StartInScene());
    EXPECT_EQ("true", Eval("web:CreateWebView('news')"));
    WebView* news = View("news");
    ASSERT_TRUE(InRunningScene(news));
    EXPECT_FALSE(news->isVisible());
    // SetVisible takes 1 as true. The position's 20.7 ends up as 20, as the y check below shows.
    EXPECT_EQ("", Run("web:SetVisible(1, 'news'); web:SetPosition(10, 20.7, 'news'); web:SetSize(300, 200, 'news')"));
    EXPECT_EQ("true", Eval("web:IsVisible('news')"));
    EXPECT_EQ(10, news->getPosition().x);
    EXPECT_EQ(20, news->getPosition().y);
    EXPECT_EQ(300, news->getContentSize().width);
    EXPECT_EQ(200, news->getContentSize().height);

    // A second CreateWebView changes nothing.
    EXPECT_EQ("false", Eval("web:CreateWebView('news')"));
    EXPECT_EQ(news, View("news"));
    EXPECT_TRUE(news->isVisible());

    EXPECT_EQ("true", Eval("web:RemoveWebView('news')"));
    EXPECT_EQ(nullptr, View("news"));
    EXPECT_EQ("false", Eval("web:IsVisible('news')"));
    EXPECT_EQ("false", Eval("web:RemoveWebView('news')"));
    // The scene is left empty: the default view was never put into it in this test.
    EXPECT_TRUE(cocos2d::Director::getInstance()->getRunningScene()->getChildren().empty());
}

TEST_F(WebCompTest, OperationsOnKeysNotFoundDoNothing)
{
    ASSERT_TRUE(StartInScene());
    // Every operation on a key with no view raises no Lua error and changes nothing.
    EXPECT_EQ("", Run("web:SetJavascriptInterfaceScheme('app', 'none')\n"
                      "web:LoadURL('https://example.com/', true, 'none'); web:LoadFile('a.html', 'none')\n"
                      "web:Reload('none'); web:ReloadWeb('none'); web:StopLoading('none')\n"
                      "web:EvaluateJS('go()', 'none'); web:SetScalesPageToFit(true, 'none')\n"
                      "web:SetOnShouldStartLoading(print, 'none'); web:SetOnJSCallback(print, 'none')\n"
                      "web:SetOnDidFinishLoading(print, 'none'); web:SetOnDidFailLoading(print, 'none')\n"
                      "web:SetVisible(true, 'none'); web:SetPosition(1, 2, 'none'); web:SetSize(3, 4, 'none')"));
    EXPECT_EQ("false", Eval("web:IsVisible('none')"));
    EXPECT_EQ("false", Eval("web:RemoveWebView('none')"));
    EXPECT_EQ(nullptr, View("none"));
    // Argument kinds are checked before anything happens.
    for (const char* call : {"web:SetPosition('left', 2, 'news')", "web:SetSize(3, nil, 'news')",
             "web:CreateWebView({})", "web:LoadURL('https://example.com/', true)"})
        EXPECT_NE("", Run(call)) << call;
}

TEST_F(WebCompTest, PagesScriptsAndSettingsReachTheView)
{
    ASSERT_TRUE(StartInScene());
    ASSERT_EQ("true", Eval("web:CreateWebView('game')"));
    WebView* view = View("game");
    ASSERT_EQ("", Run("web:SetJavascriptInterfaceScheme('velmora', 'game')\n"
                      "web:SetScalesPageToFit(true, 'game')\n"
                      "web:LoadURL('https://games.example/h5', true, 'game')\n"
                      "web:LoadFile('help/index.html', 'game')\n"
                      "web:Reload('game'); web:ReloadWeb('game'); web:StopLoading('game')"));
    EXPECT_EQ("velmora", view->getJavascriptInterfaceScheme());
    EXPECT_TRUE(view->getScalesPageToFit());
    // Two loads are recorded: LoadURL with its clean flag true and second flag false, then
    // LoadFile, which also sets the current page.
    ASSERT_EQ(2u, view->getLoads().size());
    EXPECT_EQ("url", view->getLoads()[0].kind);
    EXPECT_EQ("https://games.example/h5", view->getLoads()[0].address);
    EXPECT_TRUE(view->getLoads()[0].cleanCachedData);
    EXPECT_FALSE(view->getLoads()[0].secondFlag);
    EXPECT_EQ("file", view->getLoads()[1].kind);
    EXPECT_EQ("help/index.html", view->getCurrentPage());
    // Reload and ReloadWeb each count once, giving 2; StopLoading adds nothing.
    EXPECT_EQ(2, view->getReloadCount());

    // Every script run first gives the view the close button of the writable folder.
    const std::u16string closeImage = cocos2d::Device::StringToWString(Writable() + "ActivityPanel_CloseBtn_Push.png");
    ASSERT_EQ("", Run("web:EvaluateJS('start()', 'game')"));
    EXPECT_EQ(closeImage, view->getCloseImage().first);
    EXPECT_EQ(closeImage, view->getCloseImage().second);
    // The close image is overwritten by hand; the next EvaluateJS restores it, so it is set on
    // every run, not once.
    view->setCloseImage(u"other", u"other");
    ASSERT_EQ("", Run("web:EvaluateJS('stop()', 'game')"));
    EXPECT_EQ(closeImage, view->getCloseImage().first);
    EXPECT_EQ((std::vector<std::string>{"start()", "stop()"}), view->getEvaluatedScripts());
}

TEST_F(WebCompTest, KeylessOperationsActOnTheDefaultView)
{
    ASSERT_TRUE(StartInScene());
    WebView* view = View(WebComp::DefaultKey);
    EXPECT_EQ("false", Eval("web:CanGoBack()"));
    // LoadHTMLString without a key goes to the default view; the keyed LoadURL reaches the same
    // view, giving it two pages of history.
    ASSERT_EQ("", Run("web:LoadHTMLString('<p>one</p>', 'https://games.example/one')\n"
                      "web:LoadURL('https://games.example/two', false, 'H5_WebGame')"));
    EXPECT_EQ("<p>one</p>", view->getLoads()[0].html);
    EXPECT_EQ("true", Eval("web:CanGoBack()"));
    EXPECT_EQ("false", Eval("web:CanGoForward()"));
    ASSERT_EQ("", Run("web:GoBack()"));
    EXPECT_EQ("https://games.example/one", view->getCurrentPage());
    EXPECT_EQ("true", Eval("web:CanGoForward()"));
    ASSERT_EQ("", Run("web:GoForward()"));
    EXPECT_EQ("https://games.example/two", view->getCurrentPage());

    // Without the default view they do nothing and answer false.
    EXPECT_EQ("true", Eval("web:RemoveWebView('H5_WebGame')"));
    EXPECT_EQ("", Run("web:LoadHTMLString('<p/>', ''); web:GoBack(); web:GoForward()"));
    EXPECT_EQ("false", Eval("web:CanGoBack()"));
    EXPECT_EQ("false", Eval("web:CanGoForward()"));
}

TEST_F(WebCompTest, ViewsAskedForBeforeAnySceneWaitForTheFirst)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(nullptr, cocos2d::Director::getInstance()->getRunningScene());
    // With no scene yet, CreateWebView still answers true for a new key, and Reset makes a view
    // for a key that had none.
    EXPECT_EQ("true", Eval("web:CreateWebView('early')"));
    EXPECT_EQ("", Run("web:Reset('reset')"));
    EXPECT_EQ("false", Eval("web:CreateWebView('H5_WebGame')"));
    // A view made and removed before any scene is gone when the scene arrives.
    EXPECT_EQ("true", Eval("web:CreateWebView('dropped') and web:RemoveWebView('dropped')"));
    for (const char* key : {"early", "reset", "H5_WebGame"})
        EXPECT_EQ(nullptr, View(key)->getParent()) << key;
    // Frames without a scene put none of the waiting views anywhere.
    Frames(3);

    ASSERT_TRUE(ChangeScene(1));
    for (const char* key : {"early", "reset", "H5_WebGame"})
    {
        EXPECT_TRUE(InRunningScene(View(key))) << key;
        EXPECT_FALSE(View(key)->isVisible()) << key;
    }
    // The first scene takes the three waiting views, all hidden; the count of 3 shows the removed
    // one is not among them.
    EXPECT_EQ(3u, cocos2d::Director::getInstance()->getRunningScene()->getChildren().size());
}

TEST_F(WebCompTest, ASceneChangeHidesTheViewsUntilTheyAreShownAgain)
{
    ASSERT_TRUE(StartInScene());
    ASSERT_EQ("", Run("web:CreateWebView('news'); web:SetVisible(true, 'news')"));
    WebView* news = View("news");
    // A scene change through the fixture keeps the view under its key but hides it, until
    // SetVisible shows it again.
    ASSERT_TRUE(ChangeScene(2));
    EXPECT_EQ(news, View("news"));
    EXPECT_FALSE(news->isVisible());
    EXPECT_EQ("false", Eval("web:CreateWebView('news')"));
    EXPECT_TRUE(InRunningScene(news));
    ASSERT_EQ("", Run("web:SetVisible(true, 'news')"));
    EXPECT_TRUE(news->isVisible());

    // An engine scene that goes takes its views out with it; they outlive it
    // and CreateWebView puts them into the scene that runs now.
    cocos2d::Director::getInstance()->runWithScene(cocos2d::Scene::create());
    Frames(2);
    EXPECT_EQ(news, View("news"));
    EXPECT_EQ(nullptr, news->getParent());
    EXPECT_EQ("false", Eval("web:CreateWebView('news')"));
    EXPECT_TRUE(InRunningScene(news));
    EXPECT_TRUE(news->isVisible()) << "CreateWebView leaves the visibility alone";
}

TEST_F(WebCompTest, ResetGivesAFreshViewAsVisibleAsTheOldOne)
{
    ASSERT_TRUE(StartInScene());
    ASSERT_EQ("", Run("web:CreateWebView('news'); web:SetVisible(true, 'news')\n"
                      "web:LoadURL('https://news.example/', false, 'news')\n"
                      "web:SetOnJSCallback(function(url) end, 'news')"));
    // Reset swaps in a new view as visible as the old one, with no loads. The scene keeps one
    // child, so the old view left it.
    ASSERT_EQ("", Run("web:Reset('news')"));
    WebView* fresh = View("news");
    EXPECT_TRUE(InRunningScene(fresh));
    EXPECT_TRUE(fresh->isVisible());
    EXPECT_TRUE(fresh->getLoads().empty());
    EXPECT_EQ(1u, cocos2d::Director::getInstance()->getRunningScene()->getChildren().size()) << "the old view left";

    // Reset of a key with no view makes a hidden one in the running scene.
    ASSERT_EQ("", Run("web:Reset('other')"));
    EXPECT_TRUE(InRunningScene(View("other")));
    EXPECT_FALSE(View("other")->isVisible());
}

TEST_F(WebCompTest, TheFourEventsReachTheScriptWithTheirAddress)
{
    ASSERT_TRUE(StartInScene());
    ASSERT_EQ("",
        Run("web:CreateWebView('game')\n"
            "heard = {}\n"
            "local function hear(name) return function(url) heard[#heard + 1] = name .. ' ' .. url end end\n"
            "web:SetOnDidFinishLoading(hear('finish'), 'game')\n"
            "web:SetOnDidFailLoading(hear('fail'), 'game')\n"
            "web:SetOnJSCallback(hear('js'), 'game')\n"
            "web:SetOnShouldStartLoading(function(url) heard[#heard + 1] = 'start ' .. url; return true end, 'game')"));
    WebView* view = View("game");
    // Each event calls its function with the address; the start handler's true comes back from the
    // dispatch.
    EXPECT_TRUE(view->dispatchShouldStartLoading("https://a/"));
    view->dispatchDidFinishLoading("https://a/");
    view->dispatchDidFailLoading("https://b/");
    view->dispatchJSCallback("velmora://close");
    EXPECT_EQ(
        "start https://a/, finish https://a/, fail https://b/, js velmora://close", Eval("table.concat(heard, ', ')"));
}

TEST_F(WebCompTest, ShouldStartLoadingAnswersTheTruthOfTheScriptsAnswer)
{
    ASSERT_TRUE(StartInScene());
    ASSERT_EQ("true", Eval("web:CreateWebView('game')"));
    WebView* view = View("game");
    struct Case
    {
        const char* value;
        bool start;
        bool reported;
    };
    // The dispatch answers the Lua truth of the first value returned, so 0 is true and no return
    // is false. A nil or false handler means none is set, and loading goes on. A handler that
    // raises, or a value that is not callable, answers false and sends one report to errors.
    const Case cases[] = {
        {"function(url) return true end", true, false}, {"function(url) return 0 end", true, false},
        {"function(url) return url == 'https://a/' end", true, false},
        {"function(url) return false, true end", false, false}, {"function(url) end", false, false}, // nothing answered
        {"nil", true, false}, // no function to ask
        {"false", true, false}, {"function(url) error('refused') end", false, true},
        {"42", false, true}, // tried, and not callable
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ("", Run(std::string("errors = {}; web:SetOnShouldStartLoading(") + c.value + ", 'game')"));
        EXPECT_EQ(c.start, view->dispatchShouldStartLoading("https://a/")) << c.value;
        EXPECT_EQ(c.reported ? "1" : "0", Eval("#errors")) << c.value;
    }
    // The report names the event, here OnShouldStartLoading.
    EXPECT_NE(std::string::npos, Eval("errors[1]").find("OnShouldStartLoading")) << Eval("errors[1]");

    // The other events drop a failure the same way and go on.
    ASSERT_EQ("", Run("errors = {}; web:SetOnJSCallback(function(url) error('bad page') end, 'game')"));
    // The JS callback's error is reported the same way and the dispatch still returns.
    view->dispatchJSCallback("velmora://x");
    EXPECT_EQ("1", Eval("#errors"));
}

TEST_F(WebCompTest, AnEventFunctionMayRemoveItsOwnView)
{
    ASSERT_TRUE(StartInScene());
    ASSERT_EQ("", Run("web:CreateWebView('popup')\n"
                      "web:SetOnJSCallback(function(url) closed = web:RemoveWebView('popup') end, 'popup')\n"
                      "web:SetOnShouldStartLoading(function(url) web:Reset('popup') return true end, 'H5_WebGame')"));
    // The popup's own callback removes its view while it runs; RemoveWebView answers true and the
    // key is gone.
    View("popup")->dispatchJSCallback("velmora://close");
    EXPECT_EQ("true", Eval("closed"));
    EXPECT_EQ(nullptr, View("popup"));
    // The default view's callback replaces another view while it runs.
    ASSERT_EQ("", Run("web:CreateWebView('popup')"));
    // The default view's start handler resets the popup and still answers true; the new popup sits
    // in the running scene.
    EXPECT_TRUE(View(WebComp::DefaultKey)->dispatchShouldStartLoading("https://a/"));
    EXPECT_TRUE(InRunningScene(View("popup")));
}

TEST_F(WebCompTest, OnlyWebAddressesOpenInTheBrowser)
{
    // This application records the addresses it is asked to open, for the check below.
    LanguageApplication application;
    ASSERT_TRUE(StartInScene());
    ASSERT_EQ("", Run("web:OpenUrlByNativeWebBrowser('https://velmora.example/help')\n"
                      "web:OpenUrlByNativeWebBrowser('HTTP://velmora.example/')\n"
                      "web:OpenUrlByNativeWebBrowser('file:///etc/passwd')\n"
                      "web:OpenUrlByNativeWebBrowser('javascript:alert(1)')\n"
                      "web:OpenUrlByNativeWebBrowser('calc.exe')"));
    // Only http and https addresses open, whatever their case; the file, javascript and bare-name
    // requests are dropped.
    EXPECT_EQ((std::vector<std::string>{"https://velmora.example/help", "HTTP://velmora.example/"}),
        application.getOpenedURLs());
}

TEST_F(WebCompTest, TheReleaseLetsGoOfEveryView)
{
    ASSERT_TRUE(StartInScene());
    ASSERT_EQ("", Run("web:CreateWebView('news'); web:CreateWebView('H5_WebGame')"));
    WebView* news = View("news");
    // The extra reference keeps the view alive after the release so its state can be read.
    news->retain(); // to look at it afterwards
    // One frame ends the creation's autorelease, so the count below shows only real owners.
    Frames(1);      // the creation's autorelease is over
    web->Release();
    EXPECT_EQ(nullptr, View("news"));
    EXPECT_EQ(nullptr, View(WebComp::DefaultKey));
    EXPECT_EQ(nullptr, news->getParent());
    // After Release neither the component nor the scene holds the view, so the test's own
    // reference is the last.
    EXPECT_EQ(1u, news->getReferenceCount()) << "only the test's reference is left";
    news->release();
    EXPECT_TRUE(cocos2d::Director::getInstance()->getRunningScene()->getChildren().empty());
}
}
