#pragma once

#include "cocos2d/ui/UIWidget.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cocos2d::experimental::ui
{
// A web page inside the game window, headless: nothing is fetched or shown.
// The view keeps what it was asked to load, run and show, with a history of
// the pages loaded; its four events reach the callbacks when the embedder
// (or a test) dispatches them, on the main thread.
class WebView : public cocos2d::ui::Widget
{
public:
    using ccWebViewCallback = std::function<void(WebView* sender, const std::string& url)>;
    using ShouldStartLoading = std::function<bool(WebView* sender, const std::string& url)>;

    // Autoreleased, named after the name given.
    static WebView* create(const std::string& name);

    void setJavascriptInterfaceScheme(const std::string& scheme) { m_scheme = scheme; }
    const std::string& getJavascriptInterfaceScheme() const { return m_scheme; }

    // Each load becomes the current page; pages ahead of it are dropped.
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void loadURL(const std::string& url, bool cleanCachedData, bool secondFlag);
    void loadFile(const std::string& fileName);
    void reload() { ++m_reloads; }
    bool canGoBack() const { return m_current > 0; }
    bool canGoForward() const { return m_current + 1 < m_history.size(); }
    void goBack();
    void goForward();
    void evaluateJS(const std::string& js) { m_scripts.push_back(js); }
    void setScalesPageToFit(bool scales) { m_scalesPageToFit = scales; }
    // The button that closes the view, as its normal and pressed pictures.
    void setCloseImage(const std::u16string& normal, const std::u16string& pressed);

    void setOnShouldStartLoading(const ShouldStartLoading& callback) { m_shouldStartLoading = callback; }
    void setOnDidFinishLoading(const ccWebViewCallback& callback) { m_didFinishLoading = callback; }
    void setOnDidFailLoading(const ccWebViewCallback& callback) { m_didFailLoading = callback; }
    void setOnJSCallback(const ccWebViewCallback& callback) { m_jsCallback = callback; }

    // Delivers an event to its callback; a page may start loading when there is none.
    bool dispatchShouldStartLoading(const std::string& url);
    void dispatchDidFinishLoading(const std::string& url);
    void dispatchDidFailLoading(const std::string& url);
    void dispatchJSCallback(const std::string& url);

    // What the view keeps: the current page ("" before the first load; an
    // HTML text is its base address), how it was loaded, the scripts run in
    // it, the close pictures and the reloads asked for.
    struct Load
    {
        std::string kind; // "url", "file" or "html"
        std::string address;
        std::string html;
        bool cleanCachedData = false;
        bool secondFlag = false;
    };
    std::string getCurrentPage() const;
    const std::vector<Load>& getLoads() const { return m_loads; }
    const std::vector<std::string>& getEvaluatedScripts() const { return m_scripts; }
    const std::pair<std::u16string, std::u16string>& getCloseImage() const { return m_closeImage; }
    int getReloadCount() const { return m_reloads; }
    bool getScalesPageToFit() const { return m_scalesPageToFit; }

private:
    WebView() = default;
    void Visit(Load load);
    void Dispatch(const ccWebViewCallback& callback, const std::string& url);

    std::string m_scheme;
    std::vector<Load> m_loads;
    std::vector<std::string> m_history;
    std::size_t m_current = 0;
    std::vector<std::string> m_scripts;
    std::pair<std::u16string, std::u16string> m_closeImage;
    int m_reloads = 0;
    bool m_scalesPageToFit = false;
    ShouldStartLoading m_shouldStartLoading;
    ccWebViewCallback m_didFinishLoading;
    ccWebViewCallback m_didFailLoading;
    ccWebViewCallback m_jsCallback;
};
}
