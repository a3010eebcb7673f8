/*
 * Turns the finance service's in-app store answers into records held by AppStoreModel. OnCommand
 * parses each answer's JSON text into a permission, a quota result or a product list, stores it
 * under m_lock and appends an event; the application reads events with GetEvents or drains them
 * with TakeEvents. Init registers OnCommand as a handler on a finance service client, and Release
 * removes it. The record types share RecordCheck, which tries every key and reports in Finish
 * whether all of them succeeded; the getters return copies taken under the same lock.
 */
#include "Vl2/AppStoreModel.h"

#include "Orrin/Exception.h"
#include "Orrin/TextEncoding.h"
#include "Orrin/Trace.h"
#include "Vl2/JsonFields.h"
#include "Vl2/ServiceClient.h"
#include "Vl2/UserClientImpl.h"

namespace Vl2
{
using namespace JsonFields;

namespace
{
// Init registers under this name and Release removes by it, so both must use the same key.
constexpr const char* HandlerKey = "AppStoreModel";

// Reads one serialized string and parses it as JSON; records parsed from text that is not JSON
// keep their defaults.
JsonValue ReadJsonText(Orrin::MemoryReader& reader)
{
    std::string text;
    Orrin::Deserialize(reader, text);
    JsonValue json;
    json.Parse(text);
    return json;
}

// Holds the keys common to both product versions so V1 and V2 read them identically; V2 adds its
// own key on the same check after this call.
void ReadBaseProduct(RecordCheck& check, const JsonValue& json, AppStoreProductInfo& product)
{
    check.Int("reserved", product.reserved);
    check.String("productName", product.productName);
    // Read by hand because the JSON holds UTF-8 and the field is UTF-16: a missing or non-string
    // key returns false, which RecordCheck counts as a failed key, and the field stays unchanged.
    check.Key("description", [&] {
        std::string text;
        if (!json.TryGetString("description", text))
            return false;
        product.description = Orrin::Utf8ToWide(text);
        return true;
    });
    check.Int("priceInCents", product.priceInCents);
    check.String("bonusJson", product.bonusJson);
}
}

bool AppStorePurchasePermission::TryParseJson(const JsonValue& json, std::string_view failure)
{
    RecordCheck check(json);
    check.Int("result", result);
    check.String("transactionId", transactionId);
    return check.Finish("Vl2::AppStorePurchasePermission::TryParseJson", failure);
}

bool AppStoreProductInfo::TryParseJson(const JsonValue& json, std::string_view failure)
{
    RecordCheck check(json);
    ReadBaseProduct(check, json, *this);
    return check.Finish("Vl2::AppStoreProductInfo::TryParseJson", failure);
}

bool AppStoreProductInfoV2::TryParseJson(const JsonValue& json, std::string_view failure)
{
    RecordCheck check(json);
    ReadBaseProduct(check, json, *this);
    check.String("prizeCode", prizeCode);
    return check.Finish("Vl2::AppStoreProductInfoV2::TryParseJson", failure);
}

bool AppStoreProductListTitle::TryParseJson(const JsonValue& json, std::string_view failure)
{
    RecordCheck check(json);
    check.Int("status", status);
    check.Int("remainingQuota", remainingQuota);
    // Assigned only when the value is a string that Orrin::DateTime::TryParse accepts; otherwise
    // the earlier time is kept and the record counts as failed.
    check.Key("renewTime", [&] {
        const Json::Value& value = json.GetValue()["renewTime"];
        if (!value.isString())
            return false;
        Orrin::DateTime parsedTime;
        if (!Orrin::DateTime::TryParse(value.asString(), parsedTime))
            return false;
        renewTime = parsedTime;
        return true;
    });
    return check.Finish("Vl2::AppStoreProductListTitle::TryParseJson", failure);
}

bool ApproveQuotaResult::TryParseJson(const JsonValue& json, std::string_view failure)
{
    RecordCheck check(json);
    check.String("productId", productId);
    check.Int("result", result);
    return check.Finish("Vl2::ApproveQuotaResult::TryParseJson", failure);
}

// Parses into a fresh record and moves it over the target, so failed keys come out as defaults
// instead of the target's old values; whether parsing succeeded is not reported.
void Deserialize(Orrin::MemoryReader& reader, AppStoreProductInfo& product)
{
    AppStoreProductInfo read;
    read.TryParseJson(ReadJsonText(reader));
    product = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, AppStoreProductListTitle& title)
{
    AppStoreProductListTitle read;
    read.TryParseJson(ReadJsonText(reader));
    title = read;
}

AppStoreModel::~AppStoreModel()
{
    Release();
}

// The model must already be owned by a std::shared_ptr, because the handler captures
// shared_from_this(); that strong reference keeps the model alive until Release removes the
// handler.
void AppStoreModel::Init(IUserClient& userClient, const GameIdentity& gameIdentity)
{
    auto* owner = dynamic_cast<UserClient*>(&userClient);
    ORRIN_ASSERT(owner);
    std::shared_ptr<IServiceClientForUser> serviceClient = owner->CreateServiceClient(SERVICE_TYPE_FINANCE);
    // The handler is registered before the fields below are set; OnCommand reads none of them, so
    // a command arriving in between is still handled.
    serviceClient->AddCommandHandler(
        HandlerKey, [self = shared_from_this()](const Command& command) { self->OnCommand(command); });
    std::lock_guard lock(m_lock);
    m_userClient = owner->weak_from_this();
    m_gameIdentity = gameIdentity;
    m_serviceClient = std::move(serviceClient);
}

// Takes the service client out under the lock and removes the handler afterwards, so the service
// client is never called with m_lock held; a second Release finds no client and does nothing.
void AppStoreModel::Release()
{
    std::shared_ptr<IServiceClientForUser> serviceClient;
    {
        std::lock_guard lock(m_lock);
        serviceClient = std::move(m_serviceClient);
        m_serviceClient.reset();
    }
    if (serviceClient)
        serviceClient->RemoveCommandHandler(HandlerKey);
}

// Bounded FIFO: once MaxEvents are queued, the oldest is dropped. The warning appears once per run
// of drops because m_droppedEvents returns to zero only in TakeEvents; with 256 queued, the 257th
// event drops the first and warns, and the 258th drops the second silently.
void AppStoreModel::Append(std::int32_t eventType, std::int32_t result)
{
    std::lock_guard lock(m_lock);
    if (m_events.size() >= MaxEvents)
    {
        if (m_droppedEvents++ == 0)
            Orrin::Trace::WriteWarning(
                "WARNING: %s - %s", "Vl2::AppStoreModel::OnCommand", "Event queue is full, the oldest are dropped");
        m_events.pop_front();
    }
    m_events.push_back(AppStoreEvent{eventType, result});
}

void AppStoreModel::OnCommand(const Command& command)
{
    const RecordTraceLimit limit("Vl2::AppStoreModel::OnCommand");
    const std::uint8_t type = command.GetType();
    switch (type)
    {
    // Both permit types share one layout and differ only in the failure text; the permission is
    // stored even when some keys failed.
    case FINANCE_S2U_APP_STORE_PERMIT_PURCHASE:
    case FINANCE_S2U_APP_STORE_PERMIT_PURCHASE_FOR_Kesh:
    {
        Orrin::MemoryReader reader = command.GetContentReader();
        const JsonValue json = ReadJsonText(reader);
        AppStorePurchasePermission permission;
        const bool parsed = permission.TryParseJson(json,
            type == FINANCE_S2U_APP_STORE_PERMIT_PURCHASE
                ? "FINANCE_S2U_APP_STORE_PERMIT_PURCHASE Query AppStorePurchasePermission Fail."
                : "FINANCE_S2U_APP_STORE_PERMIT_PURCHASE_FOR_Kesh Query AppStorePurchasePermission Fail.");
        {
            std::lock_guard lock(m_lock);
            m_permission = permission;
        }
        Append(AppStoreEvent::PURCHASE_PERMISSION, parsed ? 1 : -1);
        return;
    }
    case FINANCE_S2U_APP_STORE_PRODUCT_LIST:
    {
        // the first form comes in one piece: a piece without the last flag
        // is dropped with its receiver
        SequenceCommandReceiver<AppStoreProductInfo, AppStoreProductListTitle> receiver;
        Command copy = command;
        // False means no complete list came out of this command, and nothing is stored.
        if (!receiver.OnCommand(copy))
            return;
        std::vector<AppStoreProductInfo> products;
        receiver.GetItems(products);
        {
            std::lock_guard lock(m_lock);
            m_title = receiver.GetTitle();
            m_products = std::move(products);
            // Stays true afterwards, so GetProductList keeps reporting the last complete list.
            m_hasProductList = true;
        }
        Append(AppStoreEvent::PRODUCT_LIST, 1);
        return;
    }
    // Handled like the permission, except that only a fully parsed answer is traced.
    case FINANCE_S2U_APP_STORE_APPROVE_QUOTA_CHECK:
    {
        Orrin::MemoryReader reader = command.GetContentReader();
        const JsonValue json = ReadJsonText(reader);
        ApproveQuotaResult quota;
        const bool parsed =
            quota.TryParseJson(json, "FINANCE_S2U_APP_STORE_APPROVE_QUOTA_CHECK Query ApproveQuotaResult Fail.");
        {
            std::lock_guard lock(m_lock);
            m_quota = quota;
        }
        Append(AppStoreEvent::QUOTA_CHECK, parsed ? 1 : -1);
        if (parsed)
            Orrin::Trace::WriteInfo(
                "FINANCE_S2U_APP_STORE_APPROVE_QUOTA_CHECK productId: %s, result: %d", quota.productId, quota.result);
        return;
    }
    case FINANCE_S2U_APP_STORE_PRODUCT_LIST_V2:
    {
        // m_receiverV2 is a member, so the pieces of a V2 list accumulate across commands; until
        // it reports the list complete, the stored V2 list stays as it was.
        if (!m_receiverV2.OnCommand(command))
            return;
        std::vector<AppStoreProductInfoV2> products;
        m_receiverV2.GetItems(products);
        const AppStoreProductListTitle title = m_receiverV2.GetTitle();
        // Reset after the items and title are taken, so the next V2 list starts from an empty
        // receiver.
        m_receiverV2.Reset();
        {
            std::lock_guard lock(m_lock);
            m_titleV2 = title;
            m_productsV2 = std::move(products);
            m_hasProductListV2 = true;
        }
        Append(AppStoreEvent::PRODUCT_LIST_V2, 1);
        return;
    }
    default:
        // Types 101 to 111 are traced as unknown; any other unhandled type is ignored without a
        // trace.
        if (type >= 101 && type <= 111)
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::AppStoreModel::OnCommand", "Unknown command");
            Orrin::Trace::WriteInfo("  cmdType: %u, contentLength: %u", type, command.GetContentLength());
        }
        return;
    }
}

std::vector<AppStoreEvent> AppStoreModel::GetEvents() const
{
    std::lock_guard lock(m_lock);
    // Copies the queue without emptying it, so repeated calls return the same events until
    // TakeEvents.
    return {m_events.begin(), m_events.end()};
}

std::vector<AppStoreEvent> AppStoreModel::TakeEvents()
{
    std::lock_guard lock(m_lock);
    std::vector<AppStoreEvent> events(m_events.begin(), m_events.end());
    m_events.clear();
    m_droppedEvents = 0;
    return events;
}

AppStorePurchasePermission AppStoreModel::GetPurchasePermission() const
{
    std::lock_guard lock(m_lock);
    return m_permission;
}

ApproveQuotaResult AppStoreModel::GetQuotaResult() const
{
    std::lock_guard lock(m_lock);
    return m_quota;
}

// The outputs are overwritten even when this returns false, then holding a default title and an
// empty list.
bool AppStoreModel::GetProductList(AppStoreProductListTitle& title, std::vector<AppStoreProductInfo>& products) const
{
    std::lock_guard lock(m_lock);
    title = m_title;
    products = m_products;
    return m_hasProductList;
}

bool AppStoreModel::GetProductListV2(
    AppStoreProductListTitle& title, std::vector<AppStoreProductInfoV2>& products) const
{
    std::lock_guard lock(m_lock);
    title = m_titleV2;
    products = m_productsV2;
    return m_hasProductListV2;
}

GameIdentity AppStoreModel::GetGameIdentity() const
{
    std::lock_guard lock(m_lock);
    return m_gameIdentity;
}
}
