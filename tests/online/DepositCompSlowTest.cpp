#include "OnlineClientFixture.h"

#include "Selvane/CompMgr.h"
#include "Selvane/DepositComp.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/NetComp.h"

#include "TestSupport/FakePlatform.h"

#include "cocos2d/Application.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using namespace OnlineTests;
using Selvane::DepositComp;
using Selvane::DepositModelWin32;

const char ProductPath[] = "/shop/products";

// The browser the purchase pages go to: it keeps what it was handed.
class BrowserApplication : public cocos2d::Application
{
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

// Records the shop's calls on its callback table: "list:ok:count:products"
// with each product as "name/amount/point/prizeId/currencyId/kind/reserved/
// description/bonusDesc", and "buy:ok:index:name:value".
const char ShopCallbackTable[] = R"(
shopCalls = {}
shop = Selvane.GetDepositComp()
shopCallbacks = {
    OnProductList = function(self, ok, products)
        local parts = {}
        for i, p in ipairs(products) do
            parts[i] = table.concat({p.productName, tostring(p.amount), p.point, p.prizeId, p.currencyId,
                p.prizeKind, p.reserved, p.description, p.bonusDesc}, "/")
        end
        shopCalls[#shopCalls + 1] = "list:" .. tostring(ok) .. ":" .. #products .. ":" .. table.concat(parts, ",")
    end,
    OnPurchaseResult = function(self, ok, index, name, value)
        shopCalls[#shopCalls + 1] = table.concat({"buy", tostring(ok), index, name, value}, ":")
    end,
}
shop:SetCallback(shopCallbacks)
)";

const char ThreeProducts[] = R"({"GameServerGroupNo": 3, "AppID": "app", "DATA": [
    {"CurrencyID": "TWD", "Amount": 100, "Point": 1000, "ShortName": "Small pack", "NAME": "n", "PRIZE_ID": "P1"},
    {"CurrencyID": "TWD", "Amount": 330, "Point": 3500, "ShortName": "Big pack", "PRIZE_ID": "P2"},
    {"CurrencyID": "USD", "Amount": 30.0, "Point": 9, "ShortName": "Tiny", "PRIZE_ID": "P3"}]})";

const char ThreeProductsSeen[] = "list:true:3:Small pack/100/1000/P1/TWD/9/0//,Big pack/330/3500/P2/TWD/9/0//,"
                                 "Tiny/30/9/P3/USD/9/0//";

// The client on the fake platform, with the shop's settings pointing at the
// content server.
class DepositCompSlowTest : public WebPageAnswerTest
{
protected:
    DepositCompSlowTest() { page->Set("05" + std::string(64, 'C')); }

    static std::string ShopSettings(const std::string& buyUrl)
    {
        return "<winPrizeIdList>P1,P2,P3</winPrizeIdList><win32BuyProductUrl>" + buyUrl +
               "</win32BuyProductUrl><win32BuyProductReferUrl>https://shop.example/refer?pkg=%s&amp;amount=%s&amp;"
               "point=%d&amp;prize=%s</win32BuyProductReferUrl>";
    }

    void StartClient()
    {
        content.Route("POST", ProductPath, Reply(ThreeProducts));
        OnlineClientTest::StartClient(ProductUrlSetting() + ShopSettings(DefaultBuyUrl));
        environment = Selvane::FindComp<Selvane::Environment>(Selvane::COMP_ENVIRONMENT);
    }

    // Replaces the settings with ones whose purchase page address is buyUrl.
    bool LoadSettings(const std::string& buyUrl)
    {
        return environment->GetSetting()->Load("<Settings><testing>" + platform.SettingsSection() +
                                                   ProductUrlSetting() + ShopSettings(buyUrl) + "</testing></Settings>",
            "testing");
    }

    void AddShop()
    {
        CompMgr()->AddComp(Selvane::COMP_DEPOSIT);
        ASSERT_TRUE(FramesUntil([] { return CompMgr()->IsCompReady(Selvane::COMP_DEPOSIT); }));
        shop = Selvane::FindComp<DepositComp>(Selvane::COMP_DEPOSIT);
        ASSERT_TRUE(shop);
        ASSERT_EQ("", RunLua(ShopCallbackTable));
    }

    // Logged in, with the page that connecting asked for answered, so that a
    // purchase asks for a page of its own.
    bool Connect()
    {
        return LogIn() && RunLua("connectPage = nil net:ReqLcCode(function(p) connectPage = p end)").empty() &&
               FramesUntil([] { return EvalLua("connectPage") != "nil"; });
    }

    // Logged in, with the shop's list of three products handed to the script.
    void ReadyToBuy()
    {
        StartClient();
        ASSERT_TRUE(Connect());
        AddShop();
        ASSERT_EQ(ThreeProductsSeen, RequestList());
        ASSERT_TRUE(FramesUntil([&] { return shop->GetState() == DepositComp::ST_READY_TO_BUY; }));
    }

    static std::shared_ptr<Selvane::CompMgr> CompMgr() { return Selvane::Baal::GetInstance()->GetCompMgr(); }

    std::string ShopCalls() { return EvalLua("table.concat(shopCalls, '|')"); }
    // The next call the shop makes on the table.
    std::string NextCall()
    {
        EXPECT_EQ("", RunLua("shopCalls = {}"));
        EXPECT_TRUE(FramesUntil([&] { return !ShopCalls().empty(); }));
        return ShopCalls();
    }
    std::string RequestList()
    {
        EXPECT_EQ("", RunLua("shopCalls = {} shop:RequestProductList(true)"));
        EXPECT_TRUE(FramesUntil([&] { return !ShopCalls().empty(); }));
        return ShopCalls();
    }
    std::size_t ProductRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : content.Requests())
            count += request.path == ProductPath;
        return count;
    }
    std::string Buy(const std::string& arguments)
    {
        EXPECT_EQ("", RunLua("shopCalls = {} bought = shop:BuyProductWithIndex(" + arguments + ")"));
        return EvalLua("bought");
    }
    std::string PackageName() const
    {
        return Selvane::FindComp<Selvane::DeviceUtility>(Selvane::COMP_DEVICE_UTILITY)->GetPackageName();
    }

    static constexpr const char* DefaultBuyUrl = "https://shop.example/buy?code=%s&amp;refer=%s";

    BrowserApplication browser;
    std::shared_ptr<DepositComp> shop;

private:
    std::string ProductUrlSetting() const
    {
        return "<win32ProductArgUrl>" + content.Url(ProductPath) + "?vip=%d&amp;pkg=%s&amp;acc=%d</win32ProductArgUrl>";
    }
};

TEST_F(DepositCompSlowTest, TheProductListIsAskedForWithTheSessionsValuesAndKeptForTwoMinutes)
{
    StartClient();
    ASSERT_TRUE(Connect());
    AddShop();
    EXPECT_EQ(ThreeProductsSeen, RequestList());

    // One POST with the VIP level of the user's status record, the package
    // name and the account id, and the prize ids as its form field.
    ASSERT_EQ(1u, ProductRequests());
    TestSupport::HttpRequestRecord request;
    for (const auto& record : content.Requests())
        if (record.path == ProductPath)
            request = record;
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("vip=9&pkg=" + PackageName() + "&acc=1001&rf=SIMPLE_JSON", request.query);
    EXPECT_EQ("q_strPrizeIDs=P1,P2,P3", request.body);

    // Asked again within two minutes: the same list, without a request.
    now += 119'999;
    EXPECT_EQ(ThreeProductsSeen, RequestList());
    EXPECT_EQ(1u, ProductRequests());

    // Two whole minutes after it was stored, the list is gone: the next one is asked for.
    now += 1;
    TestSupport::HeadlessEngine::Frames(3);
    std::vector<Vl2::ProductInfo> kept;
    EXPECT_FALSE(shop->GetModel()->GetProductList(DepositComp::ShopPrizeKind, kept));
    EXPECT_EQ(ThreeProductsSeen, RequestList());
    EXPECT_EQ(2u, ProductRequests());
}

TEST_F(DepositCompSlowTest, AfterANewLoginTheListIsAskedForWithTheNewSessionsAccount)
{
    StartClient();
    ASSERT_TRUE(Connect());
    AddShop();
    EXPECT_EQ(ThreeProductsSeen, RequestList());
    platform.Session().Base().Reset(1);
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    ASSERT_TRUE(Connect());

    now += 120'000;
    EXPECT_EQ(ThreeProductsSeen, RequestList());
    std::vector<std::string> queries;
    for (const auto& record : content.Requests())
        if (record.path == ProductPath)
            queries.push_back(record.query);
    const std::string query = "vip=9&pkg=" + PackageName() + "&acc=1001&rf=SIMPLE_JSON";
    EXPECT_EQ((std::vector<std::string>{query, query}), queries);
}

TEST_F(DepositCompSlowTest, ProductRepliesThatAreBrokenFailTheListOrLoseOnlyWhatTheyBreak)
{
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        const char* seen;
    };
    const Case cases[] = {
        {"no JSON", 200, "<html>busy</html>", "list:false:0:"},
        // The reader throws past its depth limit of 1000 levels.
        {"nested 1001 levels", 200, R"({"DATA": )" + std::string(1001, '[') + std::string(1001, ']') + "}",
            "list:false:0:"},
        {"cut short", 200, R"({"DATA": [{"ShortName": "A")", "list:false:0:"},
        {"no object", 200, "[1, 2]", "list:false:0:"},
        {"server error", 500, ThreeProducts, "list:false:0:"},
        {"no DATA", 200, R"({"AppID": "app"})", "list:true:0:"},
        {"empty DATA", 200, R"({"DATA": []})", "list:true:0:"},
        {"DATA of another type", 200, R"({"DATA": {"ShortName": "A"}})", "list:true:0:"},
        {"fields of other types keep their defaults", 200,
            R"({"DATA": [{"CurrencyID": 1, "Amount": "100", "Point": "5", "ShortName": 7, "PRIZE_ID": "P9"}, 3]})",
            "list:true:1:/0/0/P9//9/0//"},
        {"an amount that is no whole 32-bit number leaves its product out", 200,
            R"({"DATA": [{"Amount": 9.5, "ShortName": "Half", "PRIZE_ID": "H"},
                         {"Amount": 4294967296, "ShortName": "Wide", "PRIZE_ID": "W"},
                         {"Amount": 99, "Point": 1, "ShortName": "Whole", "PRIZE_ID": "OK"}]})",
            "list:true:1:Whole/99/1/OK//9/0//"},
    };
    StartClient();
    ASSERT_TRUE(Connect());
    AddShop();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        content.Route("POST", ProductPath, Reply(c.body, c.status));
        const std::size_t before = ProductRequests();
        EXPECT_EQ(c.seen, RequestList());
        EXPECT_LT(before, ProductRequests());
        // Nothing of it stays fresh for the next case.
        now += 120'000;
        TestSupport::HeadlessEngine::Frames(2);
    }

    // A list without products is never fresh: asking again asks the service.
    content.Route("POST", ProductPath, Reply(R"({"DATA": []})"));
    EXPECT_EQ("list:true:0:", RequestList());
    const std::size_t before = ProductRequests();
    EXPECT_EQ("list:true:0:", RequestList());
    EXPECT_EQ(before + 1, ProductRequests());

    // A table without the callback: the script's error leaves the tick, and
    // the shop still goes on to sell.
    content.Route("POST", ProductPath, Reply(ThreeProducts));
    ASSERT_EQ("", RunLua("shop:SetCallback({}) shop:RequestProductList(true)"));
    ASSERT_TRUE(FramesUntil([&] { return shop->GetState() == DepositComp::ST_READY_TO_BUY; }));
    EXPECT_EQ(before + 2, ProductRequests());
}

TEST_F(DepositCompSlowTest, APurchaseOpensThePageWithTheSessionsPageTextAndIsReportedOnceOpened)
{
    ReadyToBuy();
    const std::string code = "05" + std::string(64, 'C');
    const std::string package = PackageName();
    const int pageRequests = page->requests;

    EXPECT_EQ("true", Buy("2, 'a b&c', 7"));
    EXPECT_EQ("buy:true:2:Big pack:7", NextCall());
    // The refer address is one encoded value, the script's text a second one.
    EXPECT_EQ((std::vector<std::string>{"https://shop.example/buy?code=" + code +
                                        "&refer=https%3a%2f%2fshop.example%2frefer%3fpkg%3d" + package +
                                        "%26amount%3d330%26point%3d3500%26prize%3dP2%26q_nPrizeType%3d7a+b%26c"}),
        browser.getOpenedURLs());
    EXPECT_EQ(pageRequests + 1, page->requests);
    EXPECT_EQ(DepositModelWin32::DS_DONE, shop->GetModel()->GetState());

    // The purchase page without a product.
    ASSERT_TRUE(FramesUntil([&] { return shop->GetState() == DepositComp::ST_READY_TO_BUY; }));
    ASSERT_EQ("", RunLua("shop:OpenPurchaseWeb('top up')"));
    EXPECT_EQ("buy:true:0::0", NextCall());
    ASSERT_EQ(2u, browser.getOpenedURLs().size());
    EXPECT_EQ("https://shop.example/buy?code=" + code + "&refer=https%3a%2f%2fshop.example%2frefer%3fpkg%3d" + package +
                  "%26amount%3d-1%26point%3d-1%26prize%3dtop+up",
        browser.getOpenedURLs()[1]);

    // A page text that would change the address is sent as one value.
    page->Set("x&admin=1 #");
    ASSERT_TRUE(FramesUntil([&] { return shop->GetState() == DepositComp::ST_READY_TO_BUY; }));
    EXPECT_EQ("true", Buy("1, '', 0"));
    EXPECT_EQ("buy:true:1:Small pack:0", NextCall());
    ASSERT_EQ(3u, browser.getOpenedURLs().size());
    EXPECT_EQ(0u, browser.getOpenedURLs()[2].rfind("https://shop.example/buy?code=x%26admin%3d1+%23&refer=", 0));
}

TEST_F(DepositCompSlowTest, PurchasesAreRefusedOutsideTheReadyStateAndForIndexesOffTheList)
{
    StartClient();
    AddShop();
    // No session yet: the shop neither asks for the list nor sells.
    ASSERT_EQ("", RunLua("shop:RequestProductList(true)"));
    TestSupport::HeadlessEngine::Frames(10);
    EXPECT_EQ(0u, ProductRequests());
    EXPECT_EQ("false", Buy("1, '', 0"));
    EXPECT_FALSE(shop->GetModel());

    ASSERT_TRUE(Connect());
    ASSERT_TRUE(FramesUntil([&] { return !ShopCalls().empty(); }));
    EXPECT_EQ(ThreeProductsSeen, ShopCalls());
    ASSERT_TRUE(FramesUntil([&] { return shop->GetState() == DepositComp::ST_READY_TO_BUY; }));
    for (const char* index : {"0", "4", "-1", "-2147483648"})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ("false", Buy(std::string(index) + ", '', 0"));
        TestSupport::HeadlessEngine::Frames(3);
        EXPECT_EQ(DepositComp::ST_READY_TO_BUY, shop->GetState());
    }

    // While one purchase runs, a second one and the purchase page are refused.
    page->Set(std::nullopt);
    EXPECT_EQ("true", Buy("1, '', 0"));
    TestSupport::HeadlessEngine::Frames(3);
    EXPECT_EQ(DepositComp::ST_PURCHASE_RUNNING, shop->GetState());
    EXPECT_EQ("false", Buy("2, '', 0"));
    ASSERT_EQ("", RunLua("shop:OpenPurchaseWeb('x') shop:OpenPurchaseWebByUrl('a', 'b') shop:SetUserVerified(true)"));
    TestSupport::HeadlessEngine::Frames(3);
    EXPECT_EQ("", ShopCalls());
    EXPECT_TRUE(browser.getOpenedURLs().empty());
}

TEST_F(DepositCompSlowTest, APurchaseWhosePageCannotBeOpenedIsReportedAsFailed)
{
    ReadyToBuy();
    // Addresses that cannot be opened: no web address, or a template that
    // does not take the page text and the refer value.
    for (const char* buyUrl : {"file:///tmp/buy?code=%s&amp;refer=%s", "javascript:go('%s','%s')",
             "https://shop.example/buy?code=%s", "https://shop.example/buy?code=%d&amp;refer=%s&amp;x=%s"})
    {
        SCOPED_TRACE(buyUrl);
        ASSERT_TRUE(LoadSettings(buyUrl));
        ASSERT_TRUE(FramesUntil([&] { return shop->GetState() == DepositComp::ST_READY_TO_BUY; }));
        EXPECT_EQ("true", Buy("3, 'n', 2"));
        EXPECT_EQ("buy:false:3:Tiny:2", NextCall());
    }
    EXPECT_TRUE(browser.getOpenedURLs().empty());

    // The session does not answer the page request: the purchase fails once
    // its time is up, and the shop sells again.
    ASSERT_TRUE(LoadSettings("https://shop.example/buy?c=%s&amp;r=%s"));
    page->Set(std::nullopt);
    ASSERT_TRUE(FramesUntil([&] { return shop->GetState() == DepositComp::ST_READY_TO_BUY; }));
    const int requestsBefore = page->requests;
    EXPECT_EQ("true", Buy("1, '', 5"));
    ASSERT_TRUE(FramesUntil([&] { return page->requests > requestsBefore; }));
    TestSupport::HeadlessEngine::Frames(30);
    EXPECT_EQ("", ShopCalls());
    now += DepositModelWin32::PageWaitLimit;
    EXPECT_EQ("buy:false:1:Small pack:5", NextCall());
    EXPECT_TRUE(browser.getOpenedURLs().empty());
    ASSERT_TRUE(FramesUntil([&] { return shop->GetState() == DepositComp::ST_READY_TO_BUY; }));
    EXPECT_EQ(DepositModelWin32::DS_IDLE, shop->GetModel()->GetState());

    // The session's page request is still outstanding: the purchase waits for
    // its answer rather than asking again, and fails when its own time is up.
    EXPECT_EQ("true", Buy("2, '', 6"));
    TestSupport::HeadlessEngine::Frames(30);
    EXPECT_EQ("", ShopCalls());
    now += DepositModelWin32::PageWaitLimit;
    EXPECT_EQ("buy:false:2:Big pack:6", NextCall());
    EXPECT_EQ(requestsBefore + 1, page->requests);
}

TEST_F(DepositCompSlowTest, AListAskedForDuringAPurchaseFollowsItsReport)
{
    ReadyToBuy();
    page->Set(std::nullopt);
    EXPECT_EQ("true", Buy("2, '', 1"));
    ASSERT_EQ("", RunLua("shop:RequestProductList(true)"));
    TestSupport::HeadlessEngine::Frames(5);
    EXPECT_EQ(DepositComp::ST_PURCHASE_RUNNING, shop->GetState());
    now += DepositModelWin32::PageWaitLimit;
    ASSERT_TRUE(FramesUntil([&] { return std::stoi(EvalLua("#shopCalls")) == 2; }));
    EXPECT_EQ(std::string("buy:false:2:Big pack:1|") + ThreeProductsSeen, ShopCalls());
}

TEST_F(DepositCompSlowTest, TheShopIsReleasedAtASceneChangeWithOrWithoutASession)
{
    StartClient();
    AddShop();
    CompMgr()->RemoveComp(Selvane::COMP_DEPOSIT);
    ASSERT_TRUE(FramesUntil([] { return !CompMgr()->IsContain(Selvane::COMP_DEPOSIT); }));

    ASSERT_TRUE(Connect());
    AddShop();
    ASSERT_EQ(ThreeProductsSeen, RequestList());
    std::weak_ptr<DepositModelWin32> model = shop->GetModel();
    CompMgr()->RemoveComp(Selvane::COMP_DEPOSIT);
    ASSERT_TRUE(FramesUntil([] { return !CompMgr()->IsContain(Selvane::COMP_DEPOSIT); }));
    shop.reset();
    EXPECT_TRUE(model.expired());
}
}
