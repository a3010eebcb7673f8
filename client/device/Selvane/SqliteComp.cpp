#include "Selvane/SqliteComp.h"

#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/FileManager.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "cocos2d/FileUtils.h"
#include "luabridge/LuaRef.h"
#include "luabridge/Namespace.h"
#include "os/SafePath.h"

#include <sqlite3.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Selvane
{
namespace
{
std::shared_ptr<SqliteComp> GetFrameworkSqliteComp()
{
    return FindComp<SqliteComp>(COMP_SQLITE);
}

// Every database file lives in the component's folder; another file must not
// be attached to a connection from a statement.
int DenyAttach(void*, int action, const char*, const char*, const char*, const char*)
{
    return action == SQLITE_ATTACH ? SQLITE_DENY : SQLITE_OK;
}

// Takes SQLite's error text and frees it.
std::string TakeMessage(char* message)
{
    std::string text = message ? message : "";
    sqlite3_free(message);
    return text;
}

// What the row callback of a script's query works with. An error raised by a
// handler cannot unwind through SQLite: it stops the statement and is kept
// until the statement call has returned.
struct LuaRows
{
    luabridge::LuaRef request;
    std::exception_ptr error;
};

int HandleLuaRow(void* context, int columnCount, char** values, char** names)
{
    auto* rows = static_cast<LuaRows*>(context);
    try
    {
        const luabridge::LuaRef& request = rows->request;
        luabridge::LuaRef length = request["m_columnLen"];
        if (!length.isNumber())
            throw luabridge::LuaException("m_columnLen is not a number");
        // A length beyond the row's columns hands over the columns there are.
        int count = std::min(length.cast<int>(), columnCount);
        request["HandleColumnBegin"](request);
        for (int i = 0; i < count; ++i)
        {
            std::string name = names[i] ? names[i] : "";
            std::string value = values[i] ? values[i] : "NULL";
            request["HandleColumn"](request, i, name, value);
        }
        request["HandleColumnEnd"](request);
        return 0;
    }
    catch (...) // nothing may unwind through sqlite3_exec's C frames: whatever it is, it is carried past them
    {
        rows->error = std::current_exception();
        return 1;
    }
}

std::string TextField(lua_State* L, int table, const char* key)
{
    lua_getfield(L, table, key);
    std::string text = luabridge::Stack<std::string>::check(L, lua_gettop(L));
    lua_pop(L, 1);
    return text;
}
}

SqliteComp::~SqliteComp()
{
    CloseAllDB();
}

bool SqliteComp::CanInit()
{
    auto compMgr = Baal::GetInstance() ? Baal::GetInstance()->GetCompMgr() : nullptr;
    return compMgr && compMgr->IsCompReady(COMP_FILE_MANAGER);
}

void SqliteComp::Init()
{
    m_folder = cocos2d::FileUtils::getInstance()->getWritablePath() + "sql/";
    if (auto files = FindComp<FileManager>(COMP_FILE_MANAGER); files && !files->IsDirectory(m_folder, 1))
        files->CreateDirectory(m_folder);
}

void SqliteComp::Register()
{
    RegisterLua(GetEngineLuaState());
}

bool SqliteComp::IsPlainName(const std::string& name)
{
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

bool SqliteComp::IsDBOpened(const std::string& name) const
{
    return m_databases.count(name) != 0;
}

std::optional<std::filesystem::path> SqliteComp::ReachFolder() const
{
    const std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
    const bool below = m_folder.starts_with(writable);
    int error = 0;
    const os::Folder root = os::OpenFolder(below ? writable : m_folder, error);
    const os::Folder folder =
        os::OpenFolderBeneath(root, below ? std::string_view(m_folder).substr(writable.size()) : "", false, error);
    return os::PathOf(folder);
}

std::int32_t SqliteComp::OpenDB(const std::string& name)
{
    if (IsDBOpened(name))
        return ResultAlreadyOpen;
    if (!IsPlainName(name))
        return SQLITE_CANTOPEN;
    // SQLite opens by path: it is handed the path of the folder as reached
    // from the writable folder without following links, and follows no link
    // on it either (the file itself, or a folder swapped for one since).
    const auto folder = ReachFolder();
    if (!folder)
        return SQLITE_CANTOPEN;
    sqlite3* db = nullptr;
    int result = sqlite3_open_v2((*folder / (name + ".db")).c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (result != SQLITE_OK)
    {
        sqlite3_close(db); // SQLite may hand out a handle with a failed open
        return result;
    }
    sqlite3_set_authorizer(db, DenyAttach, nullptr);
    m_databases.emplace(name, db);
    return SQLITE_OK;
}

std::int32_t SqliteComp::CloseDB(const std::string& name)
{
    auto found = m_databases.find(name);
    if (found == m_databases.end())
        return ResultNotOpen;
    sqlite3_close(found->second);
    m_databases.erase(found);
    return SQLITE_OK;
}

void SqliteComp::CloseAllDB()
{
    for (auto& [name, db] : m_databases)
        sqlite3_close(db);
    m_databases.clear();
}

SqlResult SqliteComp::ExecSql(const std::string& name, const std::string& sql)
{
    return ExecSqlWithCallback(name, sql, nullptr, nullptr);
}

SqlResult SqliteComp::ExecSqlWithCallback(
    const std::string& name, const std::string& sql, void* context, RowCallback callback)
{
    auto found = m_databases.find(name);
    if (found == m_databases.end())
        return {ResultNotOpen, {}};
    char* message = nullptr;
    int result = sqlite3_exec(found->second, sql.c_str(), callback, context, &message);
    return {result, TakeMessage(message)};
}

int SqliteComp::LuaExecuteNonQuery(lua_State* L)
{
    return LuaRequest(L, false);
}

int SqliteComp::LuaExecute(lua_State* L)
{
    return LuaRequest(L, true);
}

int SqliteComp::LuaRequest(lua_State* L, bool withRows)
{
    return luabridge::detail::guarded(L, [L, withRows] { return Request(L, withRows); });
}

int SqliteComp::Request(lua_State* L, bool withRows)
{
    SqliteComp& self = luabridge::Stack<SqliteComp&>::check(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    std::string name = TextField(L, 2, "m_dbName");
    std::string sql = TextField(L, 2, "m_cmd");

    SqlResult result;
    if (withRows)
    {
        LuaRows rows{luabridge::LuaRef::fromStack(L, 2), nullptr};
        result = self.ExecSqlWithCallback(name, sql, &rows, HandleLuaRow);
        if (rows.error)
            std::rethrow_exception(rows.error); // the bound call turns it into a Lua error
    }
    else
        result = self.ExecSql(name, sql);

    lua_newtable(L);
    lua_pushinteger(L, result.code);
    lua_setfield(L, -2, "result");
    if (!result.message.empty())
    {
        lua_pushlstring(L, result.message.data(), result.message.size());
        lua_setfield(L, -2, "msg");
    }
    return 1;
}

void SqliteComp::RegisterLua(lua_State* L)
{
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetSQLiteComp", &GetFrameworkSqliteComp)
        .beginClass<SqliteComp>("SqliteComp")
        .addFunction("IsDBOpened", &SqliteComp::IsDBOpened)
        .addFunction("OpenDB", &SqliteComp::OpenDB)
        .addFunction("CloseDB", &SqliteComp::CloseDB)
        .addFunction("CloseAllDB", &SqliteComp::CloseAllDB)
        .addCFunction("ExecuteNonQuery", &SqliteComp::LuaExecuteNonQuery)
        .addCFunction("Execute", &SqliteComp::LuaExecute)
        .endClass()
        .endNamespace();
}
}
