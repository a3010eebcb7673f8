/*
 * Tests WebView's page history on its own, with no page actually shown: each load of a URL, a file
 * or an HTML string adds a page, goBack and goForward move through the list, and a new load drops
 * the pages ahead of the current one.
 */
#include "cocos2d/Ref.h"
#include "cocos2d/ui/UIWebView.h"

#include <gtest/gtest.h>

namespace
{
TEST(WebViewTest, ANewLoadDropsThePagesAheadOfTheCurrentOne)
{
    auto* view = cocos2d::experimental::ui::WebView::create("view");
    // The retain keeps the autoreleased view alive across the test; release and the pool clear at
    // the end free it.
    view->retain();
    EXPECT_EQ("", view->getCurrentPage());
    EXPECT_FALSE(view->canGoBack());
    view->loadURL("https://a/", false, false);
    view->loadFile("b.html");
    view->loadHTMLString("<p/>", "https://c/");
    view->goBack();
    view->goBack();
    // A third goBack from the first page leaves it there.
    view->goBack(); // at the first page already
    EXPECT_EQ("https://a/", view->getCurrentPage());
    EXPECT_TRUE(view->canGoForward());
    view->loadURL("https://d/", true, false);
    EXPECT_FALSE(view->canGoForward()) << "b and c are gone";
    view->goBack();
    EXPECT_EQ("https://a/", view->getCurrentPage());
    view->goForward();
    view->goForward();
    EXPECT_EQ("https://d/", view->getCurrentPage());
    // getLoads keeps all four loads, including the two later dropped from the history.
    EXPECT_EQ(4u, view->getLoads().size());
    EXPECT_TRUE(view->dispatchShouldStartLoading("https://e/")) << "no callback: the page may load";
    view->release();
    cocos2d::AutoreleasePool::getInstance()->clear();
}
}
