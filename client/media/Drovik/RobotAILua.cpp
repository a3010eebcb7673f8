// The scripts' side of the robot player: the class "QZ.RobotAI" and the getter of component 200.
//
// Methods that take a table read every key the table is documented with (also keys no operation
// uses), each of which must hold an integer; a nested list must hold exactly its number of
// integers under the keys 1 to n. Tiles are the low byte of their integer. All of a table is read
// before the state is touched, so a bad table raises a Lua error and changes nothing. Answers go
// back into the table the script passed: a key is written only when the operation has a value for
// it, and every other key keeps what the script put there.

#include "Drovik/RobotAI.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "luabridge/Namespace.h"

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

namespace Drovik
{
namespace
{
// The Lua value at index as an int: a number without a fractional part, inside the int range.
bool ToInteger(lua_State* L, int index, int& value)
{
    // Only a real number passes: a numeric string such as "5" is refused, as are nil, booleans and
    // tables.
    if (lua_type(L, index) != LUA_TNUMBER)
        return false;
    const lua_Number number = lua_tonumber(L, index);
    // NaN fails both comparisons and is refused. 2.5 fails the truncation test and 3e9 fails the
    // range test, while 7.0 becomes 7.
    if (!(number >= INT_MIN && number <= INT_MAX) || number != std::trunc(number))
        return false;
    value = static_cast<int>(number);
    return true;
}

// The list at index as exactly N tiles under the keys 1 to N.
template <std::size_t N>
bool ToTiles(lua_State* L, int index, std::array<std::uint8_t, N>& tiles)
{
    // index must be absolute. Every push below moves the top of the stack, so a negative index
    // would name the wrong slot after the first push.
    if (!lua_istable(L, index))
        return false;
    for (std::size_t i = 0; i < N; ++i)
    {
        lua_pushinteger(L, static_cast<lua_Integer>(i + 1));
        lua_gettable(L, index);
        int value = 0;
        const bool integer = ToInteger(L, -1, value);
        // The value is popped before any early return, so the stack is balanced whether or not the
        // entry is valid.
        lua_pop(L, 1);
        if (!integer)
            return false;
        // Only the low byte is kept: 274 becomes 18 (0x12), and -1 becomes 255, the no-tile byte.
        tiles[i] = static_cast<std::uint8_t>(value);
    }
    // Key N+1 must be nil. A 14-entry list passed where 13 are expected is therefore refused, even
    // though its first 13 entries are valid.
    lua_pushinteger(L, static_cast<lua_Integer>(N + 1));
    lua_gettable(L, index);
    const bool ends = lua_isnil(L, -1);
    lua_pop(L, 1);
    return ends;
}

// Text for the error messages: for N = 4 it gives "a table of 4 integers (keys 1-4)".
template <std::size_t N>
std::string ListDescription()
{
    return "a table of " + std::to_string(N) + " integers (keys 1-" + std::to_string(N) + ")";
}

// A table argument of a method.
class ScriptTable
{
public:
    // Raises a Lua error before any key is read when the argument is not a table. index must be
    // positive, because the pushes made by later reads would shift a negative one.
    ScriptTable(lua_State* L, int index) : m_L(L), m_index(index) { luaL_checktype(L, index, LUA_TTABLE); }

    int Integer(const char* key) const
    {
        // A missing key reads as nil and fails the check in the same way as a wrong type.
        lua_getfield(m_L, m_index, key);
        int value = 0;
        if (!ToInteger(m_L, -1, value))
            KeyError(key, "an integer");
        lua_pop(m_L, 1);
        return value;
    }

    // A key the scripts always pass and no operation uses; it must still be right.
    void Require(const char* key) const { Integer(key); }

    // The integer must still pass the int checks; only then is it cut to its low byte, so 0x131
    // becomes 0x31.
    std::uint8_t Tile(const char* key) const { return static_cast<std::uint8_t>(Integer(key)); }

    template <std::size_t N>
    std::array<std::uint8_t, N> Tiles(const char* key) const
    {
        lua_getfield(m_L, m_index, key);
        std::array<std::uint8_t, N> tiles{};
        // lua_gettop gives the list's absolute slot, which ToTiles needs because its own pushes
        // would move a relative -1.
        if (!ToTiles(m_L, lua_gettop(m_L), tiles))
            KeyError(key, ListDescription<N>().c_str());
        lua_pop(m_L, 1);
        return tiles;
    }

    // Writes through m_index, which stays valid because the index is absolute. The value replaces
    // whatever the script had under key.
    void Set(const char* key, int value) const
    {
        lua_pushinteger(m_L, value);
        lua_setfield(m_L, m_index, key);
    }

private:
    // The error names this argument and adds, for example, key "play" must hold an integer.
    [[noreturn]] void KeyError(const char* key, const char* what) const
    {
        luaL_argerror(m_L, m_index, lua_pushfstring(m_L, "key \"%s\" must hold %s", key, what));
        // luaL_argerror is declared to return int, so without this marker the [[noreturn]] method
        // could appear to return.
        __builtin_unreachable();
    }

    // The state and the absolute stack index of the table. The object never pops or owns the
    // table.
    lua_State* m_L;
    int m_index;
};

// A list argument of a method.
template <std::size_t N>
std::array<std::uint8_t, N> TileListArgument(lua_State* L, int index)
{
    std::array<std::uint8_t, N> tiles{};
    // On failure the error names this argument and the expected form, for example "a table of 14
    // integers (keys 1-14) expected".
    if (!ToTiles(L, index, tiles))
        luaL_argerror(L, index, lua_pushfstring(L, "%s expected", ListDescription<N>().c_str()));
    return tiles;
}

TakeStepRecord ReadTakeStep(const ScriptTable& table)
{
    TakeStepRecord record;
    // Keys are read in this order, so when several keys are bad the error names the first of them:
    // play before ucCanWho, and so on.
    record.play = table.Tile("play");
    table.Require("iPlayerNextStep");
    record.ucCanWho = table.Integer("ucCanWho");
    record.ucCanGun = table.Integer("ucCanGun");
    record.ucCanListen = table.Integer("ucCanListen");
    record.ucIfListenGun = table.Integer("ucIfListenGun");
    return record;
}

DesertStepRecord ReadDesertStep(const ScriptTable& table)
{
    DesertStepRecord record;
    // Here play is only checked and not stored, unlike ReadTakeStep, where it is kept as a tile.
    table.Require("play");
    table.Require("iPlayerNextStep");
    record.ucCanWho = table.Integer("ucCanWho");
    record.ucCanChea = table.Integer("ucCanChea");
    record.ucCanPon = table.Integer("ucCanPon");
    record.ucCanGun = table.Integer("ucCanGun");
    return record;
}

ListenStateRecord ReadListenState(const ScriptTable& table)
{
    ListenStateRecord record;
    record.IfStillListen = table.Integer("IfStillListen");
    table.Require("iPlayerNextStep");
    // The lists have fixed lengths: UserListenMJ needs 13 entries, CompPlay 14, and CompOpen and
    // CompChea 4 each.
    record.UserListenMJ = table.Tiles<13>("UserListenMJ");
    record.CompPlay = table.Tiles<14>("CompPlay");
    record.CompOpen = table.Tiles<4>("CompOpen");
    record.CompChea = table.Tiles<4>("CompChea");
    return record;
}

ComputerClaimRecord ReadComputerClaim(const ScriptTable& table)
{
    ComputerClaimRecord record;
    record.play = table.Tile("play");
    // iCompGunMode is stored as the full integer, not cut to a byte like the three tile keys.
    record.iCompGunMode = table.Integer("iCompGunMode");
    record.ucCompTakeMJ = table.Tile("ucCompTakeMJ");
    record.ucCompNewDola = table.Tile("ucCompNewDola");
    table.Require("iPlayerNextStep");
    return record;
}

DondenRecord ReadDonden(const ScriptTable& table)
{
    DondenRecord record;
    // In this record play is a list of 13 tiles, not the single tile it is in the other records.
    record.play = table.Tiles<13>("play");
    record.open = table.Tiles<4>("open");
    record.chea = table.Tiles<4>("chea");
    record.ucCanWho = table.Integer("ucCanWho");
    record.ucCanGun = table.Integer("ucCanGun");
    record.ucCanListen = table.Integer("ucCanListen");
    record.ucIfListenGun = table.Integer("ucIfListenGun");
    table.Require("iPlayerNextStep");
    return record;
}

// Builds a new Lua list with keys 1 to N and leaves it on top of the stack. Each byte goes in as
// an integer, so empty entries read back as 255.
template <std::size_t N>
void PushTiles(lua_State* L, const std::array<std::uint8_t, N>& tiles)
{
    lua_createtable(L, static_cast<int>(N), 0);
    for (std::size_t i = 0; i < N; ++i)
    {
        lua_pushinteger(L, tiles[i]);
        // -2 is the new table, because the integer just pushed sits above it.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// SetTiles, SetInteger and SetBoolean need the result table on top of the stack. After each push
// the value is at -1 and the table at -2, and lua_setfield pops the value, so the table stays on
// top for the next call.
template <std::size_t N>
void SetTiles(lua_State* L, const char* key, const std::array<std::uint8_t, N>& tiles)
{
    PushTiles(L, tiles);
    lua_setfield(L, -2, key);
}

void SetInteger(lua_State* L, const char* key, int value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void SetBoolean(lua_State* L, const char* key, bool value)
{
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

// Methods written against the Lua API; the robot is argument 1.
namespace Methods
{
int SetPlayerCanDoWithDesertAndChangeStep(lua_State* L, RobotAI& ai)
{
    // The side in argument 2 is checked first and the table in argument 3 second. The robot is
    // called only after both pass.
    const int side = luabridge::Stack<int>::check(L, 2);
    ai.SetPlayerCanDoWithDesertAndChangeStep(side, ReadDesertStep(ScriptTable(L, 3)));
    return 0;
}

int SetPlayerCanDoWithTakeAndChangeStep(lua_State* L, RobotAI& ai)
{
    const int side = luabridge::Stack<int>::check(L, 2);
    ai.SetPlayerCanDoWithTakeAndChangeStep(side, ReadTakeStep(ScriptTable(L, 3)));
    return 0;
}

int SetPlayerListenCard(lua_State* L, RobotAI& ai)
{
    // This method takes no side: the table is argument 2.
    ai.SetPlayerListenCard(ReadListenState(ScriptTable(L, 2)));
    return 0;
}

int SetPlayerCanSo(lua_State* L, RobotAI& ai)
{
    // The list needs exactly one entry per kind, kKindCount (34) of them, at argument 2.
    ai.SetPlayerCanSo(TileListArgument<kKindCount>(L, 2));
    return 0;
}

int SetUserHandCard(lua_State* L, RobotAI& ai)
{
    const int side = luabridge::Stack<int>::check(L, 2);
    // Argument 3 must hold exactly 14 tiles.
    ai.SetUserHandCard(side, TileListArgument<14>(L, 3));
    return 0;
}

int CountComputerCheaMJ(lua_State* L, RobotAI& ai)
{
    // CountComputerCheaMJ, CountComputerGunMJ and CountComputerPonMJ all read the same claim
    // record from argument 2 and write nothing back.
    ai.CountComputerCheaMJ(ReadComputerClaim(ScriptTable(L, 2)));
    return 0;
}

int CountComputerGunMJ(lua_State* L, RobotAI& ai)
{
    ai.CountComputerGunMJ(ReadComputerClaim(ScriptTable(L, 2)));
    return 0;
}

int CountComputerPonMJ(lua_State* L, RobotAI& ai)
{
    ai.CountComputerPonMJ(ReadComputerClaim(ScriptTable(L, 2)));
    return 0;
}

int CountPlayerCanWhoPro(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("iPlayerAction");
    // When the robot has no action the key is not written. For example, a script that passes
    // iPlayerAction = -1 reads -1 back.
    if (const auto action = ai.CountPlayerCanWhoPro())
        table.Set("iPlayerAction", *action);
    return 0;
}

int CountPlayerDesert1MJ(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("iPlayerAction");
    table.Require("play");
    const DrawAnswer answer = ai.CountPlayerDesert1MJ();
    // Both keys are written on every call, unlike the optional answers of the neighbouring
    // methods.
    table.Set("iPlayerAction", answer.iPlayerAction);
    table.Set("play", answer.play);
    return 0;
}

int CountPlayerDesert2MJ(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("play");
    // The tile is written on every call, with no optional case.
    table.Set("play", ai.CountPlayerDesert2MJ());
    return 0;
}

int CountPlayerSoCard(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("play");
    if (const auto tile = ai.CountPlayerSoCard())
        table.Set("play", *tile);
    return 0;
}

int CountPlayerTakeMJ(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("iPlayerAction");
    table.Set("iPlayerAction", ai.CountPlayerTakeMJ());
    return 0;
}

int CountPlayerChea(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("CheaPlace");
    // The place is optional in the same way as the action of CountPlayerCanWhoPro, and so is
    // GunPlace below.
    if (const auto place = ai.CountPlayerChea())
        table.Set("CheaPlace", *place);
    return 0;
}

int CountPlayerGun(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("GunPlace");
    if (const auto place = ai.CountPlayerGun())
        table.Set("GunPlace", *place);
    return 0;
}

int CountPlayerDonden(lua_State* L, RobotAI& ai)
{
    // The donden record carries three tile lists; nothing is written back into the table.
    ai.CountPlayerDonden(ReadDonden(ScriptTable(L, 2)));
    return 0;
}

int CountPlayerListenGun(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("iPlayerAction");
    table.Set("iPlayerAction", ai.CountPlayerListenGun());
    return 0;
}

int CountLastChancePro(lua_State* L, RobotAI& ai)
{
    const ScriptTable table(L, 2);
    table.Require("iUserLastChoose");
    table.Set("iUserLastChoose", ai.CountLastChancePro());
    return 0;
}

// The scripts announce these steps; the robot learns nothing from them.
int CheckNotifyAfterTakeMJ(lua_State* L, RobotAI&)
{
    // The table is still fully checked, so a malformed notification raises a Lua error even though
    // the record is discarded.
    ReadTakeStep(ScriptTable(L, 2));
    return 0;
}

int CheckNotifyAfterComputerDesert3MJ(lua_State* L, RobotAI&)
{
    ReadDesertStep(ScriptTable(L, 2));
    return 0;
}

int GetPlayerTinMJ(lua_State* L, RobotAI& ai)
{
    // The answer is a new list returned as the result; argument 2 is left as the script passed it.
    const TakeStepRecord record = ReadTakeStep(ScriptTable(L, 2));
    PushTiles(L, ai.GetPlayerTinMJ(record));
    return 1;
}

int GetUserCard(lua_State* L, RobotAI& ai)
{
    // The side in argument 2 selects the player. Every field is copied into the new table before
    // returning, so the script keeps no reference into the robot.
    const PlayerRecord& player = ai.GetUserCard(luabridge::Stack<int>::check(L, 2));
    // 0 array slots and 9 hash slots: one for each field set below.
    lua_createtable(L, 0, 9);
    SetInteger(L, "m_ucOpenCardPoint", player.m_ucOpenCardPoint);
    SetInteger(L, "m_ucSeaCardPoint", player.m_ucSeaCardPoint);
    SetInteger(L, "m_ucListenCardPoint", player.m_ucListenCardPoint);
    SetBoolean(L, "m_bListenFlag", player.m_bListenFlag);
    SetTiles(L, "m_aucHandCard", player.m_aucHandCard);
    SetTiles(L, "m_aucCheaCard", player.m_aucCheaCard);
    SetTiles(L, "m_aucOpenCard", player.m_aucOpenCard);
    SetTiles(L, "m_aucSeaCard", player.m_aucSeaCard);
    SetTiles(L, "m_aucListenCard", player.m_aucListenCard);
    return 1;
}

int GetPlayerCanDo(lua_State* L, RobotAI& ai)
{
    // Only the five claim flags are returned; no other field of the state is exposed by this
    // method.
    const RobotState& s = ai.State();
    lua_createtable(L, 0, 5);
    SetBoolean(L, "m_bPlayerCanChi", s.m_bPlayerCanChi);
    SetBoolean(L, "m_bPlayerCanPon", s.m_bPlayerCanPon);
    SetBoolean(L, "m_bPlayerCanGun", s.m_bPlayerCanGun);
    SetBoolean(L, "m_bPlayerCanListen", s.m_bPlayerCanListen);
    SetBoolean(L, "m_bPlayerCanWho", s.m_bPlayerCanWho);
    return 1;
}

int GetDora(lua_State* L, RobotAI& ai)
{
    const RobotState& s = ai.State();
    lua_createtable(L, 0, 2);
    SetTiles(L, "m_aucDolaCard", s.m_aucDolaCard);
    SetInteger(L, "m_ucDolaCardPoint", s.m_ucDolaCardPoint);
    return 1;
}
}

// Runs a method; the library's exception (a bad side, count or position, a claim the state cannot
// carry) becomes a Lua error of the calling script. Lua's own errors pass through.
template <int (*Method)(lua_State*, RobotAI&)>
int Guarded(lua_State* L)
{
    {
        // The message is copied out because the exception object ends with the catch block. This
        // inner block closes before lua_error so the string is destroyed first: lua_error does not
        // return, and with a C build of Lua its longjmp would skip the destructor.
        std::string message;
        try
        {
            // Argument 1 is the robot, checked by the binding before the method runs. On success
            // the method's count of results is returned as it stands.
            return Method(L, luabridge::Stack<RobotAI&>::check(L, 1));
        }
        catch (const std::exception& error)
        {
            message = error.what();
        }
        lua_pushlstring(L, message.data(), message.size());
    }
    // Raises the pushed message as the error. The return exists only for the signature, since
    // lua_error never returns.
    return lua_error(L);
}

std::shared_ptr<RobotAI> GetRobotAI()
{
    // Every caller gets the same registered instance, unlike QZ.RobotAI(), which constructs a new
    // robot.
    return Selvane::FindComp<RobotAI>(Selvane::COMP_ROBOT_AI);
}
}

void RobotAI::Register()
{
    // Installs the bindings into the engine's shared Lua state. RegisterLua takes the state as a
    // parameter, so the same table can be installed into any lua_State.
    RegisterLua(Selvane::GetEngineLuaState());
}

void RobotAI::RegisterLua(lua_State* L)
{
    // Each string is the name the scripts call. addFunction methods have their arguments converted
    // by LuaBridge. addCFunction methods read the raw stack through Guarded and the Methods above,
    // are called as robot:Name(...), and see the robot as argument 1.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("QZ")
        .addFunction("GetRobotAI", &GetRobotAI)
        .beginClass<RobotAI>("RobotAI")
        .addConstructor<void (*)()>()
        .addFunction("InitVariable", &RobotAI::InitVariable)
        .addFunction("SetComputerDesertPlayerCanDo", &RobotAI::SetComputerDesertPlayerCanDo)
        .addFunction("SetDolaCard", &RobotAI::SetDolaCard)
        .addFunction("SetLastChanceOverCard", &RobotAI::SetLastChanceOverCard)
        .addFunction("SetPlayerAction", &RobotAI::SetPlayerAction)
        .addCFunction(
            "SetPlayerCanDoWithDesertAndChangeStep", &Guarded<&Methods::SetPlayerCanDoWithDesertAndChangeStep>)
        .addCFunction("SetPlayerCanDoWithTakeAndChangeStep", &Guarded<&Methods::SetPlayerCanDoWithTakeAndChangeStep>)
        .addCFunction("SetPlayerListenCard", &Guarded<&Methods::SetPlayerListenCard>)
        .addCFunction("SetPlayerCanSo", &Guarded<&Methods::SetPlayerCanSo>)
        .addFunction("SetPlayDup", &RobotAI::SetPlayDup)
        .addFunction("SetPlayerDesert1MJ", &RobotAI::SetPlayerDesert1MJ)
        .addFunction("SetPlayerDesert2MJ", &RobotAI::SetPlayerDesert2MJ)
        .addCFunction("SetUserHandCard", &Guarded<&Methods::SetUserHandCard>)
        .addFunction("SetUserListenFlag", &RobotAI::SetUserListenFlag)
        .addFunction("SetUserTakeCard", &RobotAI::SetUserTakeCard)
        .addFunction("SetWhoOnMySelf", &RobotAI::SetWhoOnMySelf)
        .addFunction("GetPlayerHandCard", &RobotAI::GetPlayerHandCard)
        .addFunction("CanDonDenWho", &RobotAI::CanDonDenWho)
        .addCFunction("CountComputerCheaMJ", &Guarded<&Methods::CountComputerCheaMJ>)
        .addFunction("CountComputerDesertMJ", &RobotAI::CountComputerDesertMJ)
        .addCFunction("CountComputerGunMJ", &Guarded<&Methods::CountComputerGunMJ>)
        .addCFunction("CountComputerPonMJ", &Guarded<&Methods::CountComputerPonMJ>)
        .addCFunction("CountPlayerCanWhoPro", &Guarded<&Methods::CountPlayerCanWhoPro>)
        .addCFunction("CountPlayerDesert1MJ", &Guarded<&Methods::CountPlayerDesert1MJ>)
        .addCFunction("CountPlayerDesert2MJ", &Guarded<&Methods::CountPlayerDesert2MJ>)
        .addCFunction("CountPlayerSoCard", &Guarded<&Methods::CountPlayerSoCard>)
        .addCFunction("CountPlayerTakeMJ", &Guarded<&Methods::CountPlayerTakeMJ>)
        .addCFunction("CountPlayerChea", &Guarded<&Methods::CountPlayerChea>)
        .addCFunction("CountPlayerGun", &Guarded<&Methods::CountPlayerGun>)
        .addCFunction("CountPlayerDonden", &Guarded<&Methods::CountPlayerDonden>)
        .addCFunction("CountPlayerListenGun", &Guarded<&Methods::CountPlayerListenGun>)
        .addCFunction("CountLastChancePro", &Guarded<&Methods::CountLastChancePro>)
        .addCFunction("CheckNotifyAfterTakeMJ", &Guarded<&Methods::CheckNotifyAfterTakeMJ>)
        .addCFunction("CheckNotifyAfterComputerDesert3MJ", &Guarded<&Methods::CheckNotifyAfterComputerDesert3MJ>)
        .addCFunction("GetPlayerTinMJ", &Guarded<&Methods::GetPlayerTinMJ>)
        .addCFunction("GetUserCard", &Guarded<&Methods::GetUserCard>)
        .addCFunction("GetPlayerCanDo", &Guarded<&Methods::GetPlayerCanDo>)
        .addCFunction("GetDora", &Guarded<&Methods::GetDora>)
        .addFunction("PlayerCanOnGun", &RobotAI::PlayerCanOnGun)
        .addFunction("PlayerCanPonGun", &RobotAI::PlayerCanPonGun)
        .endClass()
        .endNamespace();
}
}
