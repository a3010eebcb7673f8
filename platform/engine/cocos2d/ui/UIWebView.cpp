/*
 * Keeps a headless web view's requests. Each load goes through Visit(), which records it and moves
 * a history cursor; back and forward only move that cursor; and the dispatch methods run the
 * callbacks with the view retained.
 */
#include "cocos2d/ui/UIWebView.h"

namespace cocos2d::experimental::ui
{
WebView* WebView::create(const std::string& name)
{
    auto* view = new WebView();
    view->setName(name);
    view->autorelease();
    return view;
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL)
{
    Visit({"html", baseURL, html, false, false});
}

// Both flags are stored with the load and have no other effect here.
void WebView::loadURL(const std::string& url, bool cleanCachedData, bool secondFlag)
{
    Visit({"url", url, "", cleanCachedData, secondFlag});
}

void WebView::loadFile(const std::string& fileName)
{
    Visit({"file", fileName, "", false, false});
}

// Pages after the current one are dropped first. Example: with history a, b, c and the cursor on
// a, loading d leaves a, d with the cursor on d.
void WebView::Visit(Load load)
{
    // Skipped when empty, since m_current + 1 would otherwise resize to one empty page.
    if (!m_history.empty())
        m_history.resize(m_current + 1);
    m_history.push_back(load.address);
    m_current = m_history.size() - 1;
    m_loads.push_back(std::move(load));
}

void WebView::goBack()
{
    if (canGoBack())
        --m_current;
}

void WebView::goForward()
{
    if (canGoForward())
        ++m_current;
}

void WebView::setCloseImage(const std::u16string& normal, const std::u16string& pressed)
{
    m_closeImage = {normal, pressed};
}

std::string WebView::getCurrentPage() const
{
    return m_history.empty() ? std::string() : m_history[m_current];
}

// A callback may replace itself or let go of the view: it runs as a copy,
// with the view held until it returns.
bool WebView::dispatchShouldStartLoading(const std::string& url)
{
    if (!m_shouldStartLoading)
        return true;
    ShouldStartLoading running = m_shouldStartLoading;
    retain();
    bool start = running(this, url);
    release();
    return start;
}

void WebView::Dispatch(const ccWebViewCallback& callback, const std::string& url)
{
    if (!callback)
        return;
    ccWebViewCallback running = callback;
    retain();
    running(this, url);
    release();
}

void WebView::dispatchDidFinishLoading(const std::string& url)
{
    Dispatch(m_didFinishLoading, url);
}

void WebView::dispatchDidFailLoading(const std::string& url)
{
    Dispatch(m_didFailLoading, url);
}

void WebView::dispatchJSCallback(const std::string& url)
{
    Dispatch(m_jsCallback, url);
}
}
