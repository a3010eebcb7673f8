#pragma once

#include "Selvane/IComp.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

struct lua_State;
struct sqlite3;

namespace Selvane
{
// The result of a statement run through the native interface: 0 for success,
// 200 and 201 of the component's own making, any other code SQLite's; the
// message is SQLite's error text, or empty.
struct SqlResult
{
    std::int32_t code = 0;
    std::string message;
};

// Component 17: the client's local SQLite databases. Each database is the file
// "<name>.db" in the folder "sql/" under the writable folder, and each open one
// is a connection held under its name until it is closed or the component is
// released. Scripts use the Lua class "SqliteComp"; components use the native
// interface below on the same connections. Main thread only.
//
// A database name is a plain file name (letters, digits, "_", "-" and ".",
// never ".."), and its file no link leading out of "sql/"; any other name
// fails to open with SQLite's cannot-open code.
// Statements may not attach other database files.
class SqliteComp : public IComp, public ILuaBridge
{
public:
    static constexpr std::int32_t ResultAlreadyOpen = 200;
    static constexpr std::int32_t ResultNotOpen = 201;

    // SQLite's callback form: context, column count, values (null for an SQL
    // NULL), column names; a non-zero return stops the statement.
    using RowCallback = int (*)(void* context, int columnCount, char** values, char** names);

    SqliteComp() = default;
    ~SqliteComp() override;
    SqliteComp(const SqliteComp&) = delete;
    SqliteComp& operator=(const SqliteComp&) = delete;

    // Waits for the file manager.
    bool CanInit() override;
    // Makes the database folder when it is missing.
    void Init() override;
    void Start() override {}
    void Release() override { CloseAllDB(); }
    void Register() override;

    bool IsDBOpened(const std::string& name) const;
    // 0, 200 when the name is open already, or SQLite's code of a failed open.
    std::int32_t OpenDB(const std::string& name);
    // 0, or 201 when the name is not open.
    std::int32_t CloseDB(const std::string& name);
    void CloseAllDB();

    SqlResult ExecSql(const std::string& name, const std::string& sql);
    // The callback runs inside the call, once per result row, with the context.
    SqlResult ExecSqlWithCallback(const std::string& name, const std::string& sql, void* context, RowCallback callback);

    const std::string& GetFolder() const { return m_folder; }

    // Whether the name may name a database file.
    static bool IsPlainName(const std::string& name);

    // Registers "GetSQLiteComp" and the class "SqliteComp" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    static int LuaExecuteNonQuery(lua_State* L);
    static int LuaExecute(lua_State* L);
    // Errors leave as Lua errors.
    static int LuaRequest(lua_State* L, bool withRows);
    static int Request(lua_State* L, bool withRows);
    // The database folder's path as reached from the writable folder without
    // following links; none when it cannot be.
    std::optional<std::filesystem::path> ReachFolder() const;

    std::string m_folder;
    std::map<std::string, sqlite3*> m_databases;
};
}
