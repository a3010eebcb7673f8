/*
 * Runs the finance service for the scripts once a session exists: Init opens a service client
 * whose command handler passes through a DeliveryGate and queues each command, and Process drains
 * that queue on the main thread. Process first sends a status request and a value request, then
 * keeps asking the service to grant stored exchange items, one batch of GrantSlots ids at a time,
 * giving a batch up after GrantAnswerLimit. Status and granted commands lead to a prize list
 * request, list pieces fill m_items, and grant answers and totals for PrizeKind are reported to
 * the scripts' callback, or kept until one is set.
 */
#include "Selvane/FinanceComp.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/NetComp.h"

#include "Orrin/TextEncoding.h"
#include "Orrin/Trace.h"
#include "Vl2/PrizeCode.h"
#include "Vl2/UserClient.h"
#include "luabridge/Namespace.h"

namespace Selvane
{
namespace
{
// Reports kept for a callback not set yet.
constexpr std::size_t MaxUnreported = 32;
// Command types this component sends or dispatches on; Dispatch ignores any other type.
constexpr std::uint8_t CommandStatus = 11;
constexpr std::uint8_t CommandList = 12;
constexpr std::uint8_t CommandGrant = 13;
constexpr std::uint8_t CommandGrantAnswer = 14;
constexpr std::uint8_t CommandGranted = 16;
constexpr std::uint8_t CommandRequestValue = 17;
constexpr std::uint8_t CommandTotal = 19;
// Amount slots in a granted command; only the slot at PrizeKind carries a sum.
constexpr std::size_t CurrencyKinds = 8;

std::shared_ptr<FinanceComp> GetFrameworkFinanceComp()
{
    return FindComp<FinanceComp>(COMP_FINANCE);
}

std::shared_ptr<Vl2::IUserClient> SessionUserClient()
{
    const std::shared_ptr<NetComp> net = FindComp<NetComp>(COMP_NET);
    return net ? net->GetUserClient() : nullptr;
}
}

FinanceComp::FinanceComp(VlLegacy::Clock clock) : m_clock(std::move(clock))
{}

FinanceComp::~FinanceComp()
{
    Release();
}

bool FinanceComp::CanInit()
{
    auto compMgr = Baal::GetInstance() ? Baal::GetInstance()->GetCompMgr() : nullptr;
    // Init needs a ready NetComp that has a session.
    return compMgr && compMgr->IsCompReady(COMP_NET) && SessionUserClient();
}

void FinanceComp::Init()
{
    m_callback = luabridge::LuaRef();
    m_userClient = SessionUserClient();
    // Without a session no service client exists, and Process only drains the queue.
    if (!m_userClient)
        return;
    m_serviceClient = m_userClient->CreateServiceClient(FinanceService);
    // The handler reaches the component only through the gate, which Release shuts.
    m_gate = std::make_shared<DeliveryGate<FinanceComp>>(this);
    m_serviceClient->AddCommandHandler(HandlerName, [gate = m_gate](const Vl2::Command& command) {
        gate->Pass([&](FinanceComp& comp) { comp.OnServiceCommand(command); });
    });
}

void FinanceComp::Release()
{
    // Reports kept for an unset callback are discarded too; the destructor runs this as well.
    m_callback = luabridge::LuaRef();
    m_unreported.clear();
    if (m_gate)
        m_gate->Shut();
    if (m_serviceClient)
        m_serviceClient->RemoveCommandHandler(HandlerName);
    m_serviceClient.reset();
    m_userClient.reset();
    m_queue.Clear();
}

void FinanceComp::OnServiceCommand(const Vl2::Command& command)
{
    ORRIN_CHECK_HELD(*m_gate);
    // The command is held as a copy so the queued task can restore it after the handler returns;
    // its size goes to the queue with the task.
    Vl2::HeldCommand held(command);
    const std::size_t bytes = held.GetSize();
    m_queue.Push(
        [this, held = std::move(held)] {
            Vl2::Command restored = held.Restore();
            Dispatch(restored);
        },
        bytes, true);
}

void FinanceComp::Process(float)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Queued commands are dispatched first, so their effects on the grant state are seen below in
    // the same tick.
    m_queue.Drain("FinanceComp", 0);
    if (!m_serviceClient)
        return;
    // The first tick with a service client sends only these two requests; grant requests start on
    // a later tick.
    if (!m_initialRequestsSent)
    {
        m_initialRequestsSent = true;
        Send(Vl2::Command(CommandStatus));
        Vl2::Command request(CommandRequestValue);
        request.Write(m_requestValue);
        Send(request);
        return;
    }
    // Example: a batch sent at 10000 is given up at the first tick at or after 10000 plus
    // GrantAnswerLimit; its ids leave m_items so the next batch asks for others.
    if (m_grantPending && m_clock() - m_grantSentAt >= GrantAnswerLimit)
    {
        // The service did not grant what was asked: give those prizes up for
        // this session (the service keeps them) and ask for the next ones.
        Orrin::Trace::WriteWarning("FinanceComp: a grant request of %u prizes was not granted in time",
            static_cast<std::uint32_t>(m_grantRequested.size()));
        for (std::uint32_t id : m_grantRequested)
            m_items.erase(id);
        m_grantRequested.clear();
        m_grantPending = false;
    }
    // At most one grant request is outstanding.
    if (!m_items.empty() && !m_grantPending)
        RequestGrant();
}

void FinanceComp::RequestGrant()
{
    m_grantPending = true;
    m_grantSentAt = m_clock();
    m_grantRequested.clear();
    Vl2::Command request(CommandGrant);
    auto item = m_items.begin();
    // Exactly GrantSlots ids are written; once items run out the remaining slots carry 0.
    for (std::size_t slot = 0; slot < GrantSlots; ++slot)
    {
        std::uint32_t id = 0;
        if (item != m_items.end())
        {
            id = item->first;
            m_grantRequested.push_back(id);
            ++item;
        }
        request.Write(id);
    }
    Send(request);
}

void FinanceComp::Send(const Vl2::Command& command)
{
    if (m_serviceClient)
        m_serviceClient->SendCommand(command);
}

void FinanceComp::Dispatch(Vl2::Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    switch (command.GetType())
    {
    case CommandStatus:
        OnStatus(command);
        return;
    case CommandList:
        OnPrizeListPiece(command);
        return;
    case CommandGrantAnswer:
        OnGrantAnswer(command);
        return;
    case CommandGranted:
        // Asks for the list with the remembered status unless a list request is already out.
        if (!m_listRequested)
        {
            RequestList(static_cast<std::uint8_t>(m_lastStatus));
            m_lastStatus = 0;
        }
        return;
    case CommandTotal:
        OnTotal(command);
        return;
    default:
        return;
    }
}

void FinanceComp::OnStatus(Vl2::Command& command)
{
    std::uint8_t status = 0;
    command.Read(status);
    // Remembered so a later granted command can ask with it; statuses 1 and 5 ask at once and
    // clear it.
    m_lastStatus = status;
    if ((status == 1 || status == 5) && !m_listRequested)
    {
        m_lastStatus = 0;
        RequestList(status);
    }
}

void FinanceComp::RequestList(std::uint8_t status)
{
    m_listRequested = true;
    Vl2::Command request(CommandList);
    request.Write(status);
    Send(request);
}

void FinanceComp::OnPrizeListPiece(const Vl2::Command& command)
{
    // OnCommand gives true once the pieces form a whole list; the receiver is then reset for the
    // next list.
    if (!m_prizeReceiver.OnCommand(command))
        return;
    std::vector<Vl2::PrizeItemContent> prizes;
    m_prizeReceiver.GetItems(prizes);
    m_prizeReceiver.Reset();
    ProcessPrizeList(prizes);
}

void FinanceComp::ProcessPrizeList(const std::vector<Vl2::PrizeItemContent>& prizes)
{
    if (!m_userClient)
        return;
    for (const Vl2::PrizeItemContent& prize : prizes)
    {
        Vl2::PrizeCode code;
        code.TryParse(prize.prizeCode);
        const std::string text = code.ToString();
        // The prize code is matched to the user's currencies by its text form; unknown ones are
        // skipped.
        if (!m_userClient->HasCurrency(text))
            continue;
        const Vl2::UserCurrenciesCredit credits = m_userClient->GetCurrencyCredits();
        const Vl2::UserCurrencyCredit& credit = credits.Find(text);
        // Keeps only credits of PrizeKind that are not excluded and have an amount; a repeated
        // item id replaces its entry.
        if (credit.currencyType != PrizeKind || prize.excluded || prize.amount == 0)
            continue;
        m_items[prize.prizeItemId] = ExchangeItem{prize.prizeItemId, prize.amount, prize.prizeCode,
            Orrin::WideToUtf8(prize.description), Orrin::WideToUtf8(credit.currencyName)};
    }
}

void FinanceComp::OnGrantAnswer(Vl2::Command& command)
{
    // Each slot is read as a byte followed by an id; the byte is discarded.
    std::array<std::uint32_t, GrantSlots> ids{};
    for (std::uint32_t& id : ids)
    {
        std::uint8_t unused = 0;
        command.Read(unused);
        command.Read(id);
    }
    std::uint32_t count = 0;
    std::uint32_t amount = 0;
    std::string text;
    for (std::uint32_t id : ids)
    {
        if (id == 0)
            continue;
        auto found = m_items.find(id);
        // Only stored items with ReportedPrizeCode count; others stay in m_items.
        if (found == m_items.end() || found->second.prizeCode != ReportedPrizeCode)
            continue;
        ++count;
        amount += found->second.amount;
        // Example: ids 7 and 9 with amounts 100 and 50 give count 2, amount 150 and AutoGrantText;
        // a single id reports that item's description.
        text = found->second.description;
        m_items.erase(found);
    }
    if (count == 0)
        return; // the request stays pending until it is given up
    Vl2::Command granted(CommandGranted);
    for (std::size_t kind = 0; kind < CurrencyKinds; ++kind)
        granted.Write(kind == PrizeKind ? amount : std::uint32_t{0});
    Send(granted);
    m_grantPending = false;
    m_grantRequested.clear();
    if (amount != 0)
        Report(PrizeKind, amount, count == 1 ? text : std::string(AutoGrantText));
}

void FinanceComp::OnTotal(Vl2::Command& command)
{
    // Reads a fixed head, a 16-bit count with that many entries, and a fixed tail; m_total is
    // replaced as a whole.
    TotalRecord total;
    for (std::uint32_t& value : total.head)
        command.Read(value);
    std::uint16_t count = 0;
    command.Read(count);
    for (std::uint16_t i = 0; i < count; ++i)
    {
        TotalRecord::Entry entry;
        command.Read(entry.kind);
        command.Read(entry.amount);
        command.Read(entry.third);
        total.entries.push_back(entry);
    }
    for (std::uint32_t& value : total.tail)
        command.Read(value);
    m_total = std::move(total);
    // Each PrizeKind entry is reported on its own, so several entries give several reports.
    for (const TotalRecord::Entry& entry : m_total.entries)
        if (entry.kind == PrizeKind)
            Report(PrizeKind, entry.amount, AutoGrantText);
}

void FinanceComp::SetAutoGetPrizeCallback(const luabridge::LuaRef& callback)
{
    m_callback = callback;
    if (m_callback.isNil())
        return;
    // Taken out before replaying, so reports kept again while replaying, if the callback clears
    // itself, go into a fresh deque.
    std::deque<Unreported> unreported = std::exchange(m_unreported, {});
    for (const Unreported& report : unreported)
        Report(report.kind, report.amount, report.text);
}

void FinanceComp::Report(std::uint32_t kind, std::uint32_t amount, const std::string& text)
{
    if (m_callback.isNil())
    {
        // At most MaxUnreported are kept, oldest dropped first: the 33rd report without a callback
        // drops the first.
        if (m_unreported.size() == MaxUnreported)
            m_unreported.pop_front();
        m_unreported.push_back({kind, amount, text});
        return;
    }
    // A copy: the callback may replace itself.
    const luabridge::LuaRef callback = m_callback;
    // Kind and amount reach Lua as 32-bit signed integers.
    callback(static_cast<std::int32_t>(kind), static_cast<std::int32_t>(amount), text);
}

void FinanceComp::Register()
{
    if (lua_State* L = GetEngineLuaState())
        RegisterLua(L);
}

void FinanceComp::RegisterLua(lua_State* L)
{
    // Scripts reach the component through GetFinanceComp, which finds it among the framework's
    // components.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetFinanceComp", &GetFrameworkFinanceComp)
        .beginClass<FinanceComp>("FinanceComp")
        .addFunction("SetAutoGetPrizeCallback", &FinanceComp::SetAutoGetPrizeCallback)
        .addFunction("ClearCallback", &FinanceComp::ClearCallback)
        .endClass()
        .endNamespace();
}
}
