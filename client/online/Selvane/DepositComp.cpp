/*
 * Runs a shop on top of a deposit model, exposed to Lua. Process, once a frame, lazily creates the
 * model and drops an aged product list. It then advances a state machine that requests lists,
 * reports lists and purchase results to the script's callbacks, and waits for purchase outcomes.
 * The model reports back through the On* methods, which only set the next state or the outcome.
 * Purchases run one at a time. A list request made during a purchase is deferred until the
 * purchase has been reported.
 */
#include "Selvane/DepositComp.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/NetComp.h"

#include "luabridge/Namespace.h"

#include <lua.hpp>

#include <cmath>

namespace Selvane
{
namespace
{
std::shared_ptr<DepositComp> GetFrameworkDepositComp()
{
    return FindComp<DepositComp>(COMP_DEPOSIT);
}

// The products as the scripts see them: an array of tables in list order, the
// amount rounded to two decimals.
luabridge::LuaRef ProductArray(lua_State* L, const std::vector<Vl2::ProductInfo>& products)
{
    // Lua arrays count from 1, hence the pre-increment below.
    luabridge::LuaRef array = luabridge::newTable(L);
    int index = 0;
    for (const Vl2::ProductInfo& product : products)
    {
        luabridge::LuaRef item = luabridge::newTable(L);
        item.set("prizeKind", product.prizeKind);
        item.set("reserved", product.reserved);
        item.set("productName", product.productName);
        item.set("description", product.description);
        item.set("bonusDesc", product.bonusDesc);
        // The float is scaled, rounded, and scaled back. For example, 1.234 becomes 123.4, then
        // 123, then 1.23.
        item.set("amount", static_cast<double>(std::round(product.amount * 100.0f)) * 0.01);
        item.set("point", product.point);
        item.set("currencyId", product.currencyId);
        item.set("prizeId", product.prizeId);
        array.set(++index, item);
    }
    return array;
}
}

DepositComp::DepositComp(VlLegacy::Clock clock) : m_clock(std::move(clock))
{}

void DepositComp::Init()
{
    TakeUserClient();
}

void DepositComp::TakeUserClient()
{
    // Created once; both Init and every Process try again until the net component has a user
    // client.
    if (m_model)
        return;
    auto net = FindComp<NetComp>(COMP_NET);
    if (std::shared_ptr<Vl2::IUserClient> userClient = net ? net->GetUserClient() : nullptr)
        m_model = std::make_shared<DepositModelWin32>(this, userClient, m_clock);
}

void DepositComp::Release()
{
    // The script's callbacks are dropped along with the model. A pending purchase is therefore
    // abandoned without a result reaching the script.
    m_productListReceiver = nullptr;
    m_purchaseResultReceiver = nullptr;
    m_model.reset();
    m_purchaseValue = 0;
    // The model that ran a purchase or a list request is gone: a purchase can
    // no longer end, and a list is asked for again by the next model.
    if (m_purchasePending)
    {
        m_purchasePending = false;
        m_purchaseOutcome.reset();
        m_selectedIndex = -1;
        m_selectedName.clear();
        m_state.SetNextState(m_listAfterPurchase ? ST_LIST_WANTED : ST_READY_TO_BUY);
        m_listAfterPurchase = false;
    }
    else if (m_state.GetState() == ST_LIST_WANTED || m_state.GetState() == ST_LIST_READY)
    {
        // A list in progress or just received is asked for again once a new model exists.
        m_state.SetNextState(ST_LIST_WANTED);
    }
}

void DepositComp::Register()
{
    // Nothing is registered while the engine has no Lua state.
    if (lua_State* L = GetEngineLuaState())
        RegisterLua(L);
}

void DepositComp::Process(float)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    TakeUserClient();
    if (!m_model)
        return;

    // Runs before the list check, every frame there is a model.
    m_model->CheckPageWait();
    // A stored list that has aged is dropped.
    if (m_model->GetState() == DepositModelWin32::DS_DONE && !m_model->IsProductListFresh(ShopPrizeKind))
    {
        m_model->ClearProductLists();
        m_model->SetState(DepositModelWin32::DS_IDLE);
    }

    // Several cases act only when entered is set, so a request or report is made once and not
    // every frame of the state.
    const int state = m_state.Update();
    const bool entered = m_state.IsEntered();
    switch (state)
    {
    case ST_LIST_WANTED:
        // A list that is still fresh skips the request entirely.
        if (m_model->IsProductListFresh(ShopPrizeKind))
            m_state.SetNextState(ST_LIST_READY);
        else if (entered)
            m_model->RequestProductList(ShopPrizeKind);
        break;
    case ST_LIST_FAILED:
        // The script hears of the failure with an empty array. The state stays failed until the
        // script asks for a list again.
        if (entered && m_productListReceiver)
            m_productListReceiver(false, {});
        break;
    case ST_LIST_READY:
        if (entered)
        {
            // Set before the script is called, so that a failing callback
            // does not keep the shop from selling.
            m_state.SetNextState(ST_READY_TO_BUY);
            std::vector<Vl2::ProductInfo> products;
            m_model->GetProductList(ShopPrizeKind, products);
            if (m_productListReceiver)
                m_productListReceiver(true, products);
        }
        break;
    case ST_PURCHASE_RUNNING:
        // Waits, across frames, for OnPurchasePageOpened or OnPurchaseFailed to set the outcome.
        if (m_purchaseOutcome)
            m_state.SetNextState(ST_PURCHASE_REPORTED);
        break;
    case ST_PURCHASE_REPORTED:
        if (entered)
            ReportPurchase();
        break;
    default:
        break;
    }
}

void DepositComp::ReportPurchase()
{
    // The deferred list request from a purchase is honoured here.
    m_state.SetNextState(m_listAfterPurchase ? ST_LIST_WANTED : ST_READY_TO_BUY);
    const bool ok = m_purchaseOutcome.value_or(false);
    // Converted back to counting from 1; a web purchase, stored as -1, reports index 0.
    const std::int32_t index = m_selectedIndex + 1;
    // Members are reset before the callback, so the callback sees no purchase pending even if it
    // throws.
    const std::string name = std::move(m_selectedName);
    const std::int32_t value = m_purchaseValue;
    m_selectedName.clear();
    m_selectedIndex = -1;
    m_purchaseValue = 0;
    m_purchasePending = false;
    m_purchaseOutcome.reset();
    m_listAfterPurchase = false;
    if (m_purchaseResultReceiver)
        m_purchaseResultReceiver(ok, index, name, value);
}

void DepositComp::OnProductListReceived(Vl2::PrizeKind)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    m_state.SetNextState(ST_LIST_READY);
}

void DepositComp::OnProductListFailed(Vl2::PrizeKind)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    m_state.SetNextState(ST_LIST_FAILED);
}

void DepositComp::OnPurchasePageOpened()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Opening the purchase page counts as success. Outcomes that arrive with no purchase pending
    // are ignored.
    if (m_purchasePending)
        m_purchaseOutcome = true;
}

void DepositComp::OnPurchaseFailed()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (m_purchasePending)
        m_purchaseOutcome = false;
}

void DepositComp::SetCallback(const luabridge::LuaRef& table)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Each callable keeps its own reference to the table, whose fields are
    // read when it is called.
    m_productListReceiver = [table](bool ok, const std::vector<Vl2::ProductInfo>& products) {
        // A table whose Lua state has closed is skipped.
        if (lua_State* L = table.state())
            table["OnProductList"](table, ok, ProductArray(L, products));
    };
    m_purchaseResultReceiver = [table](bool ok, std::int32_t index, const std::string& name, std::int32_t value) {
        if (table.state())
            table["OnPurchaseResult"](table, ok, index, name, value);
    };
}

void DepositComp::ClearCallback()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    m_productListReceiver = nullptr;
    m_purchaseResultReceiver = nullptr;
}

void DepositComp::RequestProductList(bool)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Deferred, so the purchase's own state is not overwritten.
    if (m_purchasePending)
        m_listAfterPurchase = true;
    else
        m_state.SetNextState(ST_LIST_WANTED);
}

bool DepositComp::BuyProductWithIndex(int index, const std::string& text, int value)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // The scripts count from 1.
    if (m_state.GetState() != ST_READY_TO_BUY || !m_model || m_purchasePending || index < 1)
        return false;
    std::vector<Vl2::ProductInfo> products;
    m_model->GetProductList(ShopPrizeKind, products);
    // Index 1 is position 0. An index past the list returns false without starting anything.
    const std::size_t position = static_cast<std::size_t>(index) - 1;
    if (position >= products.size())
        return false;
    const Vl2::ProductInfo& product = products[position];
    // Started before the model is asked, so the synchronous OnPurchaseFailed below finds the
    // purchase pending.
    StartPurchase(static_cast<int>(position), product.productName, value);
    // A refused purchase still returns true. The failure reaches the script through
    // OnPurchaseResult on a later frame.
    if (!m_model->BuyProduct(product, value, text))
        OnPurchaseFailed();
    return true;
}

void DepositComp::OpenPurchaseWeb(const std::string& text)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (m_state.GetState() != ST_READY_TO_BUY || m_purchasePending)
        return;
    // Started even without a model, so a failure is always reported, as index 0, an empty name and
    // value 0.
    StartPurchase(-1, std::string(), 0);
    if (!m_model || !m_model->OpenPurchaseWeb(text))
        OnPurchaseFailed();
}

void DepositComp::StartPurchase(int selectedIndex, const std::string& selectedName, int value)
{
    // The outcome is reset, so a result from an earlier purchase cannot end this one.
    m_state.SetNextState(ST_PURCHASE_RUNNING);
    m_selectedIndex = selectedIndex;
    m_selectedName = selectedName;
    m_purchaseValue = value;
    m_purchasePending = true;
    m_purchaseOutcome.reset();
}

void DepositComp::RegisterLua(lua_State* L)
{
    // GetDepositComp returns the component registered as COMP_DEPOSIT, or nil if none.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetDepositComp", &GetFrameworkDepositComp)
        .beginClass<DepositComp>("DepositComp")
        .addFunction("SetCallback", &DepositComp::SetCallback)
        .addFunction("ClearCallback", &DepositComp::ClearCallback)
        .addFunction("RequestProductList", &DepositComp::RequestProductList)
        .addFunction("BuyProductWithIndex", &DepositComp::BuyProductWithIndex)
        .addFunction("SetUserVerified", &DepositComp::SetUserVerified)
        .addFunction("OpenPurchaseWeb", &DepositComp::OpenPurchaseWeb)
        .addFunction("OpenPurchaseWebByUrl", &DepositComp::OpenPurchaseWebByUrl)
        .endClass()
        .endNamespace();
}
}
