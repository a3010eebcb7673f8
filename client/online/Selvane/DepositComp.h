#pragma once

#include "Selvane/DepositModelWin32.h"
#include "Selvane/IComp.h"
#include "Selvane/StateHolder.h"

#include "Orrin/ThreadCheck.h"

#include "Vl2/PrizeCode.h"
#include "Vl2/ProductInfo.h"
#include "VlLegacy/Clock.h"
#include "luabridge/LuaRef.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace Selvane
{
// Component 14, the scripts' shop: lists the products of one prize kind and
// starts a purchase of one of them, which this platform completes in the
// system's web browser (the purchase model opens the page). The scripts hear
// of the list and of each purchase through their callback table; a purchase
// is reported as succeeded once its page was opened, and as failed when the
// page could not be opened. Nothing of the payment itself reaches the client.
//
// Main thread only: the Lua methods, Process and the model's callbacks.
class DepositComp : public IComp,
                    public ILuaBridge,
                    public IProcess,
                    public DepositModelWin32Callback,
                    public std::enable_shared_from_this<DepositComp>
{
public:
    enum State : int
    {
        ST_IDLE = 0,
        ST_LIST_WANTED = 1,
        ST_LIST_FAILED = 2,
        ST_LIST_READY = 3,
        ST_READY_TO_BUY = 4,
        ST_PURCHASE_RUNNING = 5,
        ST_PURCHASE_REPORTED = 6,
    };

    // The kind whose products this shop lists and sells.
    static constexpr Vl2::PrizeKind ShopPrizeKind = 9;

    using ProductListReceiver = std::function<void(bool ok, const std::vector<Vl2::ProductInfo>& products)>;
    using PurchaseResultReceiver =
        std::function<void(bool ok, std::int32_t index, const std::string& name, std::int32_t value)>;

    // The clock ages the purchase model's stored lists and bounds its wait
    // for a purchase page.
    explicit DepositComp(VlLegacy::Clock clock = VlLegacy::DefaultClock());

    // IComp; the framework's can-release test: the shop goes at any scene
    // change, with or without a session.
    void Init() override;
    void Start() override {}
    void Release() override;
    // IProcess
    void Process(float delta) override;
    // ILuaBridge
    void Register() override;

    // DepositModelWin32Callback
    void OnProductListReceived(Vl2::PrizeKind kind) override;
    void OnProductListFailed(Vl2::PrizeKind kind) override;
    void OnPurchasePageOpened() override;
    void OnPurchaseFailed() override;

    int GetState() const { return m_state.GetState(); }
    std::shared_ptr<DepositModelWin32> GetModel() const { return m_model; }

    // The scripts' interface.
    void SetCallback(const luabridge::LuaRef& table);
    void ClearCallback();
    void RequestProductList(bool unused);
    bool BuyProductWithIndex(int index, const std::string& text, int value);
    // Nothing on this platform depends on it.
    void SetUserVerified(bool) {}
    void OpenPurchaseWeb(const std::string& text);
    void OpenPurchaseWebByUrl(const std::string&, const std::string&) {}

    // Registers "GetDepositComp" and the class "DepositComp" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    // Makes the purchase model once there is a session.
    void TakeUserClient();
    void StartPurchase(int selectedIndex, const std::string& selectedName, int value);
    void ReportPurchase();

    const VlLegacy::Clock m_clock;
    std::int32_t m_selectedIndex = -1;
    std::string m_selectedName;
    std::int32_t m_purchaseValue = 0;
    StateHolder m_state{ST_IDLE};
    ProductListReceiver m_productListReceiver;
    PurchaseResultReceiver m_purchaseResultReceiver;
    std::shared_ptr<DepositModelWin32> m_model;

    // A purchase has started and is not reported yet; its outcome once the
    // model knows it. A product list asked for meanwhile follows the report,
    // so that a purchase always ends in one.
    bool m_purchasePending = false;
    std::optional<bool> m_purchaseOutcome;
    bool m_listAfterPurchase = false;
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};
}
