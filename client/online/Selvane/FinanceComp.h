#pragma once

#include "Selvane/DeliveryQueue.h"
#include "Selvane/IComp.h"

#include "Orrin/ThreadCheck.h"
#include "Vl2/Command.h"
#include "Vl2/PrizeItemContent.h"
#include "Vl2/SequenceCommandReceiver.h"
#include "Vl2/ServiceClient.h"
#include "VlLegacy/Clock.h"
#include "luabridge/LuaRef.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace Vl2
{
class IUserClient;
}

namespace Selvane
{
// Component 15: the user's prizes of the finance service. It asks the service
// for the prize list once, keeps the prizes of currency kind 7, asks the
// service to grant them (seven at a time) and tells the script's callback
// what was granted. The service's commands are queued on the SDK's thread and
// handled on the main thread, five a frame.
class FinanceComp : public IComp, public IProcess, public ILuaBridge
{
public:
    static constexpr std::uint32_t FinanceService = 5;
    static constexpr const char* HandlerName = "FinanceClient";
    // The prize code of the kind-7 prizes whose grant is reported.
    static constexpr const char* ReportedPrizeCode = "00060005";
    static constexpr std::uint32_t PrizeKind = 7;
    // The text of a report that stands for several prizes.
    static constexpr const char* AutoGrantText = "自動領取";
    // A grant request that is not answered with a grant by then is given up:
    // its prizes are dropped, so that the next request carries later ones.
    static constexpr std::uint64_t GrantAnswerLimit = 15000;
    static constexpr std::size_t GrantSlots = 7;

    // What the component keeps of one prize.
    struct ExchangeItem
    {
        std::uint32_t prizeItemId = 0;
        std::uint32_t amount = 0;
        std::string prizeCode;
        std::string description;  // UTF-8
        std::string currencyName; // UTF-8
    };

    // The latest total record (command 19).
    struct TotalRecord
    {
        std::array<std::uint32_t, 4> head{};
        struct Entry
        {
            std::uint32_t kind = 0;
            std::uint32_t amount = 0;
            std::uint32_t third = 0;
        };
        std::vector<Entry> entries;
        std::array<std::uint32_t, 2> tail{};
    };

    explicit FinanceComp(VlLegacy::Clock clock = VlLegacy::DefaultClock());
    ~FinanceComp() override;

    // IComp
    bool CanInit() override;
    void Init() override;
    void Start() override {}
    void Release() override;
    // IProcess
    void Process(float delta) override;
    // ILuaBridge
    void Register() override;
    static void RegisterLua(lua_State* L);

    // The scripts' interface: callback(kind, amount, text). Prizes granted
    // before a callback was set (the service may answer before the scene's
    // scripts start) are told to the first one set.
    void SetAutoGetPrizeCallback(const luabridge::LuaRef& callback);
    void ClearCallback() { m_callback = luabridge::LuaRef(); }

    const std::map<std::uint32_t, ExchangeItem>& GetExchangeItems() const { return m_items; }
    bool IsGrantPending() const { return m_grantPending; }
    std::size_t QueuedCount() const { return m_queue.Size(); }

private:
    // From the gate, on the SDK's thread.
    void OnServiceCommand(const Vl2::Command& command);

    void Dispatch(Vl2::Command& command);
    void OnStatus(Vl2::Command& command);
    void OnPrizeListPiece(const Vl2::Command& command);
    void OnGrantAnswer(Vl2::Command& command);
    void OnTotal(Vl2::Command& command);
    void ProcessPrizeList(const std::vector<Vl2::PrizeItemContent>& prizes);
    void RequestList(std::uint8_t status);
    void RequestGrant();
    void Send(const Vl2::Command& command);
    void Report(std::uint32_t kind, std::uint32_t amount, const std::string& text);

    const VlLegacy::Clock m_clock;
    std::shared_ptr<Vl2::IUserClient> m_userClient;
    std::shared_ptr<Vl2::IServiceClientForUser> m_serviceClient;
    std::shared_ptr<DeliveryGate<FinanceComp>> m_gate;
    Vl2::SequenceCommandReceiver<Vl2::PrizeItemContent, Vl2::EmptyType> m_prizeReceiver;
    std::map<std::uint32_t, ExchangeItem> m_items;
    bool m_grantPending = false;
    std::uint64_t m_grantSentAt = 0;
    std::vector<std::uint32_t> m_grantRequested;
    bool m_initialRequestsSent = false;
    bool m_listRequested = false;
    std::uint32_t m_lastStatus = 0;
    std::uint32_t m_requestValue = 18;
    TotalRecord m_total;
    luabridge::LuaRef m_callback;
    struct Unreported
    {
        std::uint32_t kind;
        std::uint32_t amount;
        std::string text;
    };
    // Reports that found no callback, the oldest first; at most
    // MaxUnreported, far more grants than one scene's start sees.
    std::deque<Unreported> m_unreported;
    DeliveryQueue m_queue;
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};
}
