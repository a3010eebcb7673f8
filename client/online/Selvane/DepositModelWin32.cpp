/*
 * Fetches each prize kind's product list over the HTTP request queue, parses the JSON reply into
 * product records stored per kind with their fetch time, and completes a purchase by opening a
 * browser address built from the session's web page text. Each purchase gets a number and a shared
 * PendingPage handed to the login component: its Answer leads to OnPageText, its destruction
 * unanswered to OnPageDropped, and both ignore a number that is no longer current. m_state links
 * the two flows: DS_WAIT_PAGE blocks further purchases and ends through a list request, the time
 * check, a drop or the page text. Replies and page texts reach the model through weak pointers.
 */
#include "Selvane/DepositModelWin32.h"

#include "Selvane/CompIds.h"
#include "Selvane/CompServices.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"
#include "Selvane/NetComp.h"
#include "Selvane/PlatformBridges.h"
#include "Selvane/WebReply.h"

#include "Orrin/Format.h"
#include "Orrin/Trace.h"
#include "Vl2/UserClient.h"
#include "transfer/PercentEncode.h"

#include <json/json.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Selvane
{
namespace
{
// Leaves out untouched when the key is absent or holds no int, so the product keeps its default.
void ReadInt(const Json::Value& object, const char* key, std::int32_t& out)
{
    const Json::Value& value = object[key];
    if (value.isInt())
        out = value.asInt();
}

void ReadText(const Json::Value& object, const char* key, std::string& out)
{
    const Json::Value& value = object[key];
    if (value.isString())
        out = value.asString();
}

// The amount is a price in whole units of its currency; anything else cannot
// be offered for sale.
bool ReadAmount(const Json::Value& object, float& out)
{
    // A missing or non-numeric amount is accepted and leaves out at its default; only a numeric
    // amount can get the product left out.
    const Json::Value& value = object["Amount"];
    if (!value.isNumeric())
        return true;
    const double amount = value.asDouble();
    // Example: 4.99 truncates to 4 and differs, so the product is left out; 5.0 stores 5; 3e9 is
    // above the int32 maximum and is left out.
    if (amount != std::trunc(amount) || amount < std::numeric_limits<std::int32_t>::min() ||
        amount > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<float>(static_cast<std::int32_t>(amount));
    return true;
}
}

// Held by the receiver handed to the login component. The login component
// drops a receiver it will never call (no session, or a change of scene ends
// the session before the page came): that purchase has failed, and the model
// hears of it at once.
class DepositModelWin32::PendingPage
{
public:
    PendingPage(std::weak_ptr<DepositModelWin32> model, std::uint64_t purchase, AddressBuilder build)
        : m_model(std::move(model)), m_purchase(purchase), m_build(std::move(build))
    {}

    PendingPage(const PendingPage&) = delete;
    PendingPage& operator=(const PendingPage&) = delete;

    // A page dropped without an answer counts as a failed purchase, unless the model is already
    // gone; an answered one stays silent.
    ~PendingPage()
    {
        if (m_answered)
            return;
        if (auto model = m_model.lock())
            model->OnPageDropped(m_purchase);
    }

    // Only the first answer counts; the builder captured by AwaitPage turns the text into the
    // address.
    void Answer(const std::string& pageText)
    {
        if (m_answered)
            return;
        m_answered = true;
        if (auto model = m_model.lock())
            model->OnPageText(m_purchase, pageText, m_build);
    }

private:
    std::weak_ptr<DepositModelWin32> m_model;
    std::uint64_t m_purchase;
    AddressBuilder m_build;
    bool m_answered = false;
};

DepositModelWin32::DepositModelWin32(
    DepositModelWin32Callback* callback, const std::shared_ptr<Vl2::IUserClient>& userClient, VlLegacy::Clock clock)
    : m_clock(std::move(clock)), m_userClient(userClient), m_callback(callback)
{
    // The VIP level goes into the product list address; without a user client it stays 0.
    if (userClient)
        m_vipLevel = static_cast<std::int32_t>(userClient->GetUserStatus().valueD);
    // Without the device utility the package name stays empty.
    if (auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY))
        m_packageName = device->GetPackageName();
}

bool DepositModelWin32::ParseProductList(const std::string& body, Vl2::PrizeKind kind, ProductListInfo& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value reply;
    std::string errors;
    try
    {
        // A parse error or a top-level value other than an object fails the whole list; a DATA
        // that is missing or no array still gives true with an empty list.
        if (!reader->parse(body.data(), body.data() + body.size(), &reply, &errors) || !reply.isObject())
            return false;
    }
    catch (const Json::Exception&)
    {
        // nesting past the reader's depth limit (1000 levels): a broken reply like any other
        return false;
    }

    ProductListInfo info;
    const Json::Value& data = reply["DATA"];
    if (data.isArray())
        for (const Json::Value& item : data)
        {
            // Entries that are not objects are skipped without failing the list.
            if (!item.isObject())
                continue;
            Vl2::ProductInfo product;
            // The kind comes from the request, not from the reply.
            product.prizeKind = kind;
            ReadText(item, "CurrencyID", product.currencyId);
            ReadInt(item, "Point", product.point);
            ReadText(item, "ShortName", product.productName);
            ReadText(item, "PRIZE_ID", product.prizeId);
            if (!ReadAmount(item, product.amount))
            {
                Orrin::Trace::WriteWarning("WARNING: %s - product %s left out: its amount is no whole number",
                    ORRIN_FUNCTION, product.prizeId);
                continue;
            }
            info.products.push_back(std::move(product));
        }
    // out is replaced only on success, so a failed parse leaves the caller's value as it was.
    out = std::move(info);
    return true;
}

void DepositModelWin32::RequestProductList(Vl2::PrizeKind kind)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // A second request while one is outstanding is dropped; its caller hears only the outcome of
    // the first.
    if (m_state == DS_LIST_REQUESTED)
        return;
    auto queue = FindComp<IHttpRequestQueue>(COMP_RESOURCE_MANAGER);
    auto userClient = m_userClient.lock();
    if (!userClient)
    {
        // The session the model was made with has ended; the one of a later
        // login takes its place.
        auto net = FindComp<NetComp>(COMP_NET);
        userClient = net ? net->GetUserClient() : nullptr;
        if (userClient)
        {
            m_userClient = userClient;
            m_vipLevel = static_cast<std::int32_t>(userClient->GetUserStatus().valueD);
        }
    }
    // The address is built only when there is a queue; a runtime_error from Format drops the
    // queue, which turns into a failed list below.
    std::string address;
    try
    {
        if (queue)
            address = Orrin::Format(Setting("win32ProductArgUrl"), m_vipLevel, m_packageName,
                          userClient ? userClient->GetAccountId() : 0u) +
                      "&rf=SIMPLE_JSON";
    }
    catch (const std::runtime_error& error)
    {
        Orrin::Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, error.what());
        queue.reset();
    }

    // A purchase still waiting for its page gives way to the list.
    const bool abandonsPurchase = m_state == DS_WAIT_PAGE;
    // Stored lists of every kind are cleared before each request, so nothing earlier is found
    // until this answer arrives.
    ClearProductLists();
    m_state = DS_LIST_REQUESTED;
    // The abandoned purchase is reported after m_state has left DS_WAIT_PAGE, so its page text, if
    // it still comes, is ignored by OnPageText.
    if (abandonsPurchase && m_callback)
        m_callback->OnPurchaseFailed();
    if (!queue)
    {
        // The failure is reported within this call, before RequestProductList returns.
        FailProductList(kind);
        return;
    }
    // The model must be held by a shared_ptr for answers to arrive; otherwise weak_from_this is
    // empty and each answer is dropped.
    std::weak_ptr<DepositModelWin32> self = weak_from_this();
    queue->LoadHttpRequest(
        address, {}, 1, 3, 1, 5000, true, {{"q_strPrizeIDs", Setting("winPrizeIdList")}},
        [self, kind](cocos2d::network::HttpResponse* response) {
            if (auto model = self.lock())
                model->OnProductListResponse(kind, response);
        },
        nullptr);
}

void DepositModelWin32::OnProductListResponse(Vl2::PrizeKind kind, cocos2d::network::HttpResponse* response)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    ProductListInfo info;
    if (!ReplySucceeded(response))
    {
        FailProductList(kind);
        return;
    }
    if (!ParseProductList(ReplyBody(response), kind, info))
    {
        Orrin::Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "the product list is no JSON object");
        FailProductList(kind);
        return;
    }
    info.fetchTime = NowSeconds();
    // Replaces any list of the kind; the fetch time is in whole seconds of the model's clock.
    m_productLists[kind] = std::move(info);
    m_state = DS_DONE;
    if (m_callback)
        m_callback->OnProductListReceived(kind);
}

void DepositModelWin32::FailProductList(Vl2::PrizeKind kind)
{
    m_state = DS_LIST_FAILED;
    if (m_callback)
        m_callback->OnProductListFailed(kind);
}

bool DepositModelWin32::IsProductListFresh(Vl2::PrizeKind kind) const
{
    auto found = m_productLists.find(kind);
    if (found == m_productLists.end() || found->second.products.empty())
        return false;
    const std::uint64_t now = NowSeconds();
    // A clock that went back counts as age 0. Example: stored at 1000 s, at 1179 s the age is 179
    // and 179 / 60 = 2, so not fresh; at 1119 s it is 1 and fresh.
    const std::uint64_t age = now > found->second.fetchTime ? now - found->second.fetchTime : 0;
    return age / 60 < FreshMinutes;
}

bool DepositModelWin32::GetProductList(Vl2::PrizeKind kind, std::vector<Vl2::ProductInfo>& out) const
{
    auto found = m_productLists.find(kind);
    if (found == m_productLists.end())
        return false;
    // A stored but empty list is still copied and gives true.
    out = found->second.products;
    return true;
}

void DepositModelWin32::ClearProductLists()
{
    m_productLists.clear();
}

bool DepositModelWin32::BuyProduct(const Vl2::ProductInfo& product, std::int32_t prizeType, const std::string& text)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // One purchase awaits a page at a time; product and text are captured by value and used only
    // when the page text arrives.
    if (m_state == DS_WAIT_PAGE)
        return false;
    AwaitPage([product, prizeType, text](DepositModelWin32& model, const std::string& pageText) {
        return model.ProductAddress(pageText, product, prizeType, text);
    });
    return true;
}

bool DepositModelWin32::OpenPurchaseWeb(const std::string& text)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (m_state == DS_WAIT_PAGE)
        return false;
    AwaitPage([text](DepositModelWin32& model, const std::string& pageText) {
        return model.PurchaseWebAddress(pageText, text);
    });
    return true;
}

void DepositModelWin32::AwaitPage(AddressBuilder build)
{
    // The new number makes answers and drops of earlier PendingPage objects no longer match
    // m_purchase.
    const std::uint64_t purchase = ++m_purchase;
    m_state = DS_WAIT_PAGE;
    m_pageWaitStart = m_clock();
    // Without the login component pending dies at the end of this call, so OnPurchaseFailed runs
    // before BuyProduct or OpenPurchaseWeb returns true.
    auto pending = std::make_shared<PendingPage>(weak_from_this(), purchase, std::move(build));
    // Without the login component the receiver goes with pending, unanswered.
    if (auto net = FindComp<NetComp>(COMP_NET))
        net->RequestWebPage([pending](const std::string& pageText) { pending->Answer(pageText); });
}

void DepositModelWin32::CheckPageWait()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // With the millisecond clock, a wait begun at 5000 is given up at the first check at or after
    // 25000.
    if (m_state == DS_WAIT_PAGE && m_clock() - m_pageWaitStart >= PageWaitLimit)
    {
        Orrin::Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "no purchase page came in time");
        FailPurchase();
    }
}

void DepositModelWin32::OnPageDropped(std::uint64_t purchase)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Drops of older purchases, or of one already ended, change nothing.
    if (purchase != m_purchase || m_state != DS_WAIT_PAGE)
        return;
    Orrin::Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "the session gives no purchase page now");
    FailPurchase();
}

void DepositModelWin32::FailPurchase()
{
    // Back to DS_IDLE rather than a failed state, so a new purchase can start at once.
    m_state = DS_IDLE;
    if (m_callback)
        m_callback->OnPurchaseFailed();
}

void DepositModelWin32::OnPageText(std::uint64_t purchase, const std::string& pageText, const AddressBuilder& build)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // A page for a purchase given up, or overtaken by a product list request.
    if (purchase != m_purchase || m_state != DS_WAIT_PAGE)
        return;
    std::string address;
    try
    {
        // The builder runs Format on the settings, which may throw runtime_error; that fails the
        // purchase.
        address = build(*this, pageText);
    }
    catch (const std::runtime_error& error)
    {
        Orrin::Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, error.what());
        FailPurchase();
        return;
    }
    // The address carries the session's page text: it is never traced.
    if (!OpenWebPage(address))
    {
        Orrin::Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "the purchase page is no web address");
        FailPurchase();
        return;
    }
    // DS_DONE is shared with a stored product list; the callback tells which flow ended.
    m_state = DS_DONE;
    if (m_callback)
        m_callback->OnPurchasePageOpened();
}

std::string DepositModelWin32::ProductAddress(
    const std::string& pageText, const Vl2::ProductInfo& product, std::int32_t prizeType, const std::string& text) const
{
    // The refer address takes package name, amount, point, prize id and the appended prize type;
    // it and the caller's text are form-encoded separately and joined.
    const std::string refer = Orrin::Format(Setting("win32BuyProductReferUrl") + "&q_nPrizeType=%d", m_packageName,
        product.amount, product.point, product.prizeId, prizeType);
    return PageAddress(pageText, transfer::FormEncode(refer) + transfer::FormEncode(text));
}

std::string DepositModelWin32::PurchaseWebAddress(const std::string& pageText, const std::string& text) const
{
    // Amount and point are -1 and the text takes the place of the prize id; no prize type is
    // appended.
    const std::string refer = Orrin::Format(Setting("win32BuyProductReferUrl"), m_packageName, -1, -1, text);
    return PageAddress(pageText, transfer::FormEncode(refer));
}

std::string DepositModelWin32::PageAddress(const std::string& pageText, const std::string& encodedPart) const
{
    // The page text is form-encoded here; encodedPart is already encoded and is inserted as it is.
    return Orrin::Format(Setting("win32BuyProductUrl"), transfer::FormEncode(pageText), encodedPart);
}
}
