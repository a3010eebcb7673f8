#pragma once

#include "Orrin/DateTime.h"
#include "Orrin/Serialization.h"
#include "Vl2/Command.h"
#include "Vl2/ConnectParameters.h"
#include "Vl2/JsonValue.h"
#include "Vl2/SequenceCommandReceiver.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Vl2
{
class IServiceClientForUser;
class IUserClient;
class UserClient;

// Each record reads itself from its JSON object with TryParseJson: true when
// every key was present and convertible. Every key is tried; a key that fails
// keeps the default, and a record with failed keys is traced in one line,
// headed by failure when one is given.
struct AppStorePurchasePermission
{
    std::int32_t result = -1;
    std::string transactionId;
    bool TryParseJson(const JsonValue& json, std::string_view failure = {});
};

struct AppStoreProductInfo
{
    std::int32_t reserved = 0;
    std::string productName;
    std::u16string description; // UTF-8 in the JSON
    std::int32_t priceInCents = 0;
    std::string bonusJson; // kept as text
    bool TryParseJson(const JsonValue& json, std::string_view failure = {});
};

struct AppStoreProductInfoV2 : AppStoreProductInfo
{
    std::string prizeCode;
    bool TryParseJson(const JsonValue& json, std::string_view failure = {});
};

struct AppStoreProductListTitle
{
    std::int32_t status = 0;
    std::int32_t remainingQuota = 0;
    Orrin::DateTime renewTime; // the minimum date until read
    bool TryParseJson(const JsonValue& json, std::string_view failure = {});
};

struct ApproveQuotaResult
{
    std::string productId;
    std::int32_t result = -1;
    bool TryParseJson(const JsonValue& json, std::string_view failure = {});
};

// The binary forms in a product list: each record is one text holding its
// JSON object. A text that is no JSON leaves the defaults.
void Deserialize(Orrin::MemoryReader& reader, AppStoreProductInfo& product);
void Deserialize(Orrin::MemoryReader& reader, AppStoreProductListTitle& title);

struct AppStoreEvent
{
    static constexpr std::int32_t PURCHASE_PERMISSION = 1;
    static constexpr std::int32_t PRODUCT_LIST = 2;
    static constexpr std::int32_t QUOTA_CHECK = 3;
    static constexpr std::int32_t PRODUCT_LIST_V2 = 4;

    std::int32_t eventType = 0;
    std::int32_t result = 0; // 1 parsed whole, -1 not
    bool operator==(const AppStoreEvent&) const = default;
};

// The client side of the platform's in-app store: the finance service's
// answers to the store queries become records and events. Bound to its
// session's finance service client by Init, unbound by Release.
class AppStoreModel : public std::enable_shared_from_this<AppStoreModel>
{
public:
    static constexpr std::uint8_t FINANCE_S2U_APP_STORE_PERMIT_PURCHASE = 96;
    static constexpr std::uint8_t FINANCE_S2U_APP_STORE_PRODUCT_LIST = 97;
    static constexpr std::uint8_t FINANCE_S2U_APP_STORE_APPROVE_QUOTA_CHECK = 98;
    static constexpr std::uint8_t FINANCE_S2U_APP_STORE_PRODUCT_LIST_V2 = 99;
    static constexpr std::uint8_t FINANCE_S2U_APP_STORE_PERMIT_PURCHASE_FOR_Kesh = 100;
    // Events wait for the application to take them; a store talk makes a
    // handful, so the oldest go when a server keeps answering unasked.
    static constexpr std::size_t MaxEvents = 256;

    AppStoreModel() = default;
    ~AppStoreModel();
    AppStoreModel(const AppStoreModel&) = delete;
    AppStoreModel& operator=(const AppStoreModel&) = delete;

    // Registers the model on the session's finance service under
    // "AppStoreModel"; a second Init throws "Duplicate keyName".
    void Init(IUserClient& userClient, const GameIdentity& gameIdentity);
    void Release();

    // One answer of the finance service. A content too short for its layout
    // throws and stores nothing.
    void OnCommand(const Command& command);

    // The events so far, oldest first (at most MaxEvents); Take empties the
    // queue.
    std::vector<AppStoreEvent> GetEvents() const;
    std::vector<AppStoreEvent> TakeEvents();

    AppStorePurchasePermission GetPurchasePermission() const;
    ApproveQuotaResult GetQuotaResult() const;
    // False until a product list arrived.
    bool GetProductList(AppStoreProductListTitle& title, std::vector<AppStoreProductInfo>& products) const;
    bool GetProductListV2(AppStoreProductListTitle& title, std::vector<AppStoreProductInfoV2>& products) const;
    GameIdentity GetGameIdentity() const;

private:
    void Append(std::int32_t eventType, std::int32_t result);

    mutable std::mutex m_lock;
    std::weak_ptr<UserClient> m_userClient;
    GameIdentity m_gameIdentity;
    std::shared_ptr<IServiceClientForUser> m_serviceClient;
    std::deque<AppStoreEvent> m_events;
    std::size_t m_droppedEvents = 0; // since the last take
    AppStorePurchasePermission m_permission;
    bool m_hasProductList = false;
    AppStoreProductListTitle m_title;
    std::vector<AppStoreProductInfo> m_products;
    bool m_hasProductListV2 = false;
    AppStoreProductListTitle m_titleV2;
    std::vector<AppStoreProductInfoV2> m_productsV2;
    ApproveQuotaResult m_quota{std::string(), 0};

    SequenceJsonCommandReceiver<AppStoreProductInfoV2, AppStoreProductListTitle> m_receiverV2;
};
}
