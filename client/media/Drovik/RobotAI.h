#pragma once

#include "Drovik/DiscardChooser.h"
#include "Drovik/PatternEvaluator.h"
#include "Drovik/RobotState.h"

#include "Selvane/IComp.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

struct lua_State;

namespace Drovik
{
// Inputs the scripts pass as tables; only the keys an operation uses are carried.
struct TakeStepRecord
{
    std::uint8_t play = kNoTile;
    int ucCanWho = 0;
    int ucCanGun = 0;
    int ucCanListen = 0;
    int ucIfListenGun = 0;
};

struct DesertStepRecord
{
    int ucCanWho = 0;
    int ucCanChea = 0;
    int ucCanPon = 0;
    int ucCanGun = 0;
};

struct ListenStateRecord
{
    int IfStillListen = 0;
    std::array<std::uint8_t, 13> UserListenMJ{};
    std::array<std::uint8_t, 14> CompPlay{};
    std::array<std::uint8_t, 4> CompOpen{};
    std::array<std::uint8_t, 4> CompChea{};
};

struct ComputerClaimRecord
{
    std::uint8_t play = kNoTile;
    int iCompGunMode = 0;
    std::uint8_t ucCompTakeMJ = kNoTile;
    std::uint8_t ucCompNewDola = kNoTile;
};

struct DondenRecord
{
    std::array<std::uint8_t, 13> play{};
    std::array<std::uint8_t, 4> open{};
    std::array<std::uint8_t, 4> chea{};
    int ucCanWho = 0;
    int ucCanGun = 0;
    int ucCanListen = 0;
    int ucIfListenGun = 0;
};

// The user's move after a draw.
struct DrawAnswer
{
    int iPlayerAction; // 0 discard, 1 win, 2 kong, 3 declare ready, 4 the drawn tile is a computer wait
    int play;          // hand position to discard, 13 the drawn tile
};

// The native brain of the two-player game: the scripts tell it what happens at the table and ask
// it which tile to discard, whether and how to claim, whether a hand is ready or complete.
// Decisions are made for side 0, the user. Every operation runs on the main thread and returns
// at once; the decision path allocates nothing.
//
// Operations that take a side, a position or append to a list check them first: a bad one
// throws Orrin::Exception and leaves the state as it was. An operation returning an empty optional
// has no value to give, and the script's table keeps what it held.
//
// Component 200 of the framework, and the Lua class "QZ.RobotAI" that scripts may also construct
// themselves (RobotAILua.cpp).
class RobotAI : public Selvane::IComp, public Selvane::ILuaBridge
{
public:
    // Draws a number from low to high inclusive.
    using RandomRange = std::function<std::uint32_t(std::uint32_t low, std::uint32_t high)>;

    RobotAI();
    explicit RobotAI(RandomRange random);

    // Nothing to set up or tear down: the scripts reset the state at the start of each hand.
    void Init() override {}
    void Start() override {}
    void Release() override {}
    // Registers the Lua names in the engine's state.
    void Register() override;
    // "QZ.GetRobotAI" (component 200, nil when absent) and the class "QZ.RobotAI".
    static void RegisterLua(lua_State* L);

    RobotState& State() { return m_state; }
    const RobotState& State() const { return m_state; }

    // --- What happens at the table ---
    void InitVariable() { m_state.InitVariable(); }
    void SetComputerDesertPlayerCanDo(bool value) { m_state.m_bComputerDesertPlayerCanDo = value; }
    void SetPlayDup(bool value) { m_state.m_bPlayDup = value; }
    void SetWhoOnMySelf(bool value) { m_state.m_bWhoOnMySelf = value; }
    void SetDolaCard(std::uint8_t tile);
    void SetLastChanceOverCard(std::uint8_t number);
    void SetPlayerCanSo(const std::array<std::uint8_t, kKindCount>& allowed) { m_state.m_aucCanSoCard = allowed; }
    void SetUserHandCard(int side, const std::array<std::uint8_t, 14>& tiles);
    void SetUserListenFlag(int side, bool ready);
    void SetUserTakeCard(int side, std::uint8_t tile);
    // The user discards after drawing (the drawn tile takes the place), or after a claim.
    void SetPlayerDesert1MJ(int position);
    void SetPlayerDesert2MJ(int position);
    // The user claims the computer's last discard: type 0 chi, 1 pon, 2 quad.
    void SetPlayerAction(int type, int position);
    void SetPlayerCanDoWithTakeAndChangeStep(int side, const TakeStepRecord& record);
    void SetPlayerCanDoWithDesertAndChangeStep(int side, const DesertStepRecord& record);
    void SetPlayerListenCard(const ListenStateRecord& record);
    void CountComputerDesertMJ(std::uint8_t tile);
    void CountComputerCheaMJ(const ComputerClaimRecord& record);
    void CountComputerPonMJ(const ComputerClaimRecord& record);
    void CountComputerGunMJ(const ComputerClaimRecord& record);
    // The two sides exchange places.
    void CountPlayerDonden(const DondenRecord& record);

    std::uint8_t GetPlayerHandCard(int position) const;
    // Side 0 the user, any other value the computer.
    const PlayerRecord& GetUserCard(int side) const { return m_state.m_players[side == 0 ? 0 : 1]; }

    // --- Questions of the scripts ---
    bool CanDonDenWho();
    int CountPlayerTakeMJ(); // 0 pass, 1 win, 2 chi, 3 pon, 4 kong
    std::optional<int> CountPlayerChea();
    DrawAnswer CountPlayerDesert1MJ();
    int CountPlayerDesert2MJ();
    std::optional<int> CountPlayerCanWhoPro();
    std::optional<int> CountPlayerGun();
    std::optional<std::uint8_t> CountPlayerSoCard();
    int CountPlayerListenGun() const;
    int CountLastChancePro();
    // Per hand position the tile whose discard keeps the hand ready, else 255; entry 13 the
    // drawn tile when discarding it keeps the hand ready.
    std::array<std::uint8_t, 14> GetPlayerTinMJ(const TakeStepRecord& record);
    bool PlayerCanOnGun(std::uint8_t tile);
    bool PlayerCanPonGun(std::uint8_t tile) const;

    // --- The analysis behind the answers ---
    int ChooseDiscard() { return m_discard.Choose(m_state); }
    void ComputeWaits(int side);
    bool IsHandReady();
    // The user's entries 0-12 plus the tile make a complete hand; with the pattern test, the
    // hand's scoring patterns must also pass (the minimum switch as in PatternTotalTest).
    bool CompletesHand(std::uint8_t tile, bool patternTest, bool minimumSwitch);
    int CountWinningTiles(bool patternTest, bool minimumSwitch);
    // The claim of the computer's last discard that leaves the most sets (m_ucChiMode values).
    int ChooseChi() const;
    bool HasHonourWait() const;
    // With the tile as entry 13, the hand's pattern total passes: with the switch on it fails
    // only at 255, with it off only at 0.
    bool PatternTotalTest(std::uint8_t tile, bool minimumSwitch);
    // Scoring patterns of the user's hand with its entry 13 as the winning tile.
    void EvaluatePatterns() { m_patterns.Evaluate(m_state); }
    const PatternEvaluator& Patterns() const { return m_patterns; }
    const DiscardChooser& Discards() const { return m_discard; }

private:
    // Moves the user's tile at the position to the discards; after a draw the drawn tile takes
    // its place.
    void DiscardUserTile(int position, bool drawnTakesThePlace, std::string_view function);
    int CountWinningTiles(bool patternTest, bool minimumSwitch, int enough);
    bool DrawnTileIsComputerWait();

    RobotState m_state;
    DiscardChooser m_discard;
    PatternEvaluator m_patterns;
    RandomRange m_random;
};
}
