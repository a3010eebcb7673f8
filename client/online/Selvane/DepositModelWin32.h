#pragma once

#include "Orrin/ThreadCheck.h"
#include "Vl2/PrizeCode.h"
#include "Vl2/ProductInfo.h"
#include "VlLegacy/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cocos2d::network
{
class HttpResponse;
}

namespace Vl2
{
class IUserClient;
}

namespace Selvane
{
// What the purchase model tells its owner. Main thread.
class DepositModelWin32Callback
{
public:
    virtual ~DepositModelWin32Callback() = default;
    // A product list for that kind has been stored.
    virtual void OnProductListReceived(Vl2::PrizeKind /*kind*/) {}
    // The product list request for that kind failed.
    virtual void OnProductListFailed(Vl2::PrizeKind /*kind*/) {}
    // The purchase page has been handed to the system's web browser.
    virtual void OnPurchasePageOpened() {}
    // The purchase page could not be opened: no page text came (the session
    // had none to give, or not in time), the address could not be built, or
    // the browser refused it.
    virtual void OnPurchaseFailed() {}
};

// One stored answer of the product web service.
struct ProductListInfo
{
    std::vector<Vl2::ProductInfo> products;
    // Seconds on the model's clock when the answer was stored.
    std::uint64_t fetchTime = 0;
};

// The shop's purchase model on this platform: asks the product web service
// for the products of a prize kind, keeps each answer for two minutes, and
// completes a purchase by opening the platform's purchase page in the system's
// web browser. The page address carries the session's web page text, which
// the login component asks the base server for.
//
// Main thread only; no thread of its own. Answers that arrive after the model
// is gone are dropped.
class DepositModelWin32 : public std::enable_shared_from_this<DepositModelWin32>
{
public:
    enum State : std::int32_t
    {
        DS_IDLE = 0,
        DS_LIST_REQUESTED = 1,
        DS_LIST_FAILED = 2,
        DS_DONE = 3,
        DS_WAIT_PAGE = 4,
    };

    // How long a purchase waits for the session's web page text.
    static constexpr std::uint64_t PageWaitLimit = 20000;
    // A stored list is fresh for fewer than this many whole minutes.
    static constexpr std::uint64_t FreshMinutes = 2;

    // Takes the VIP level from the user client's status record and the
    // package name from the device utility. The callback must outlive the
    // model. The clock (milliseconds) ages the stored lists and bounds the
    // wait for a page text.
    DepositModelWin32(DepositModelWin32Callback* callback, const std::shared_ptr<Vl2::IUserClient>& userClient,
        VlLegacy::Clock clock = VlLegacy::DefaultClock());

    std::int32_t GetState() const { return m_state; }
    void SetState(std::int32_t state) { m_state = state; }

    // Asks the product web service for the kind's products; nothing while a
    // request is outstanding.
    void RequestProductList(Vl2::PrizeKind kind);
    // A stored list with at least one product, stored fewer than two whole
    // minutes ago.
    bool IsProductListFresh(Vl2::PrizeKind kind) const;
    // Copies the stored products of the kind; false (out unchanged) when none is stored.
    bool GetProductList(Vl2::PrizeKind kind, std::vector<Vl2::ProductInfo>& out) const;
    void ClearProductLists();

    // Starts the purchase of the product: asks for the session's web page and
    // opens the purchase page when it arrives. false while a purchase page is
    // awaited.
    bool BuyProduct(const Vl2::ProductInfo& product, std::int32_t prizeType, const std::string& text);
    // Opens the purchase page without a product; false while a purchase page
    // is awaited.
    bool OpenPurchaseWeb(const std::string& text);
    // Gives up a purchase whose page text has not come within PageWaitLimit.
    // Called every tick by the owner.
    void CheckPageWait();

    // The product list reply; false when the body is no JSON object (or nests
    // past the reader's depth limit). A product whose amount is not a whole
    // 32-bit number is left out.
    static bool ParseProductList(const std::string& body, Vl2::PrizeKind kind, ProductListInfo& out);

private:
    // Builds the purchase page address from the page text.
    using AddressBuilder = std::function<std::string(DepositModelWin32& model, const std::string& pageText)>;
    class PendingPage;

    void AwaitPage(AddressBuilder build);
    void OnPageText(std::uint64_t purchase, const std::string& pageText, const AddressBuilder& build);
    void OnPageDropped(std::uint64_t purchase);
    void FailPurchase();
    void OnProductListResponse(Vl2::PrizeKind kind, cocos2d::network::HttpResponse* response);
    void FailProductList(Vl2::PrizeKind kind);
    std::string ProductAddress(const std::string& pageText, const Vl2::ProductInfo& product, std::int32_t prizeType,
        const std::string& text) const;
    std::string PurchaseWebAddress(const std::string& pageText, const std::string& text) const;
    std::string PageAddress(const std::string& pageText, const std::string& encodedPart) const;
    std::uint64_t NowSeconds() const { return m_clock() / 1000; }

    const VlLegacy::Clock m_clock;
    std::int32_t m_state = DS_IDLE;
    // Not kept alive here: a session calls back into the login component,
    // which must be able to end it by letting it go.
    std::weak_ptr<Vl2::IUserClient> m_userClient;
    std::map<Vl2::PrizeKind, ProductListInfo> m_productLists;
    std::int32_t m_vipLevel = 0;
    std::string m_packageName;
    DepositModelWin32Callback* m_callback;
    // The purchase whose page text is awaited, and since when.
    std::uint64_t m_purchase = 0;
    std::uint64_t m_pageWaitStart = 0;
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};
}
