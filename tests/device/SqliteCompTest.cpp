/*
 * Drives the SQLite component through its Lua getter and its native calls. The checks cover four
 * things: databases are files named after plain names in the writable folder's sql subfolder,
 * statements reply with SQLite's code and message, rows reach Lua handlers or native callbacks in
 * order, and bad names, links and attachments open nothing. The fixture gives each test its own
 * scratch folder, starts the framework with a factory that makes just the file manager and the
 * SQLite component, pumps frames until the component is ready, and binds the Lua global db. Query
 * builds a Lua request whose handlers record their calls, so a test compares the whole sequence as
 * one string.
 */
#include "Selvane/SqliteComp.h"

#include "Quorvel/PlatformCompFactory.h"
#include "Selvane/Baal.h"
#include "Selvane/CompFactory.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/FileManager.h"
#include "Selvane/FindComp.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Selvane::SqliteComp;

// Makes only two components, the file manager and the SQLite component, each with GroupOf of its
// id; so the framework runs with nothing else.
class SqliteFactory : public Quorvel::PlatformCompFactory
{
public:
    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        if (id == Selvane::COMP_FILE_MANAGER)
            return {std::make_shared<Selvane::FileManager>(), GroupOf(id)};
        if (id == Selvane::COMP_SQLITE)
            return {std::make_shared<SqliteComp>(), GroupOf(id)};
        // Any other id gets an empty CreatedComp.
        return {};
    }
};

// The framework started with the file manager and the databases over a
// scratch writable folder; scripts reach the component through its getter.
class SqliteCompTest : public ::testing::Test
{
protected:
    // The folder name joins the process id and the test's name, so tests in other processes or
    // with other names each get a folder of their own.
    SqliteCompTest()
        : m_folder(
              fs::path(::testing::TempDir()) / ("sqlite-" + std::to_string(getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // Clearing first removes anything left by an earlier run with the same process id and
        // name, so each test starts from an empty folder.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        auto* files = cocos2d::FileUtils::getInstance();
        // Set before the framework starts, so the component starts over the scratch folder; the
        // tests then expect its sql subfolder to exist already.
        files->setWritablePath(m_folder.string() + "/");
        Selvane::Baal::GetInstance()->Start(std::make_shared<SqliteFactory>());
        L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
        auto compMgr = Selvane::Baal::GetInstance()->GetCompMgr();
        // Readiness can take several frames; after 20 the loop gives up without failing, and tests
        // that need the component check the pointer found next.
        for (int i = 0; i < 20 && !compMgr->IsCompReady(Selvane::COMP_SQLITE); ++i)
            cocos2d::Director::getInstance()->mainLoop();
        sqlite = Selvane::FindComp<SqliteComp>(Selvane::COMP_SQLITE);
        // Run answers the error text of the chunk, so an empty string means db was bound without
        // error.
        EXPECT_EQ("", Run("db = Selvane.GetSQLiteComp()"));
    }

    ~SqliteCompTest() override
    {
        // The test's reference goes first, then the engine stops, and only then is the folder
        // deleted.
        sqlite.reset();
        m_engine.Stop();
        fs::remove_all(m_folder);
    }

    // Run answers a chunk's error text, empty on success; Eval answers an expression's value as
    // text, such as "true" or "0".
    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }
    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    // A query whose handlers append to the global "calls": "B", "i:name=value", "E".
    std::string Query(const std::string& db, const std::string& sql, const std::string& columnLen)
    {
        // The SQL goes inside a Lua long string, so its quotes need no escaping, but it must not
        // contain "]]"; db and columnLen are pasted in raw. For a row (1, 'x') and a column count
        // of 2 the calls read B, 0:a=1, 1:b=x, E. The reply lands in the global reply.
        return Run("calls = {}\n"
                   "reply = db:Execute({ m_dbName = '" +
                   db + "', m_cmd = [[" + sql + "]], m_columnLen = " + columnLen +
                   ",\n"
                   "  HandleColumnBegin = function(self) calls[#calls + 1] = 'B' end,\n"
                   "  HandleColumn = function(self, i, name, value) calls[#calls + 1] = i .. ':' .. name .. '=' .. "
                   "value end,\n"
                   "  HandleColumnEnd = function(self) calls[#calls + 1] = 'E' end })");
    }

    std::shared_ptr<SqliteComp> sqlite;
    lua_State* L = nullptr;
    fs::path m_folder;

private:
    // Members are built in declaration order before the constructor body, so the headless engine
    // exists before the framework is started.
    TestSupport::HeadlessEngine m_engine;
};

TEST_F(SqliteCompTest, DatabasesAreFilesInTheSqlFolderHeldByName)
{
    ASSERT_TRUE(sqlite);
    EXPECT_TRUE(fs::is_directory(m_folder / "sql"));
    EXPECT_EQ("0", Eval("db:OpenDB('Scores')"));
    // A second open of a name already open answers 200 and keeps the one connection.
    EXPECT_EQ("200", Eval("db:OpenDB('Scores')"));
    EXPECT_EQ("true", Eval("db:IsDBOpened('Scores')"));
    EXPECT_EQ("false", Eval("db:IsDBOpened('scores')"));
    EXPECT_TRUE(fs::exists(m_folder / "sql" / "Scores.db"));
    // Names differing in case are two connections.
    EXPECT_EQ("0", Eval("db:OpenDB('scores')"));
    EXPECT_EQ("0", Eval("db:CloseDB('Scores')"));
    // Closing a name that is not open answers 201, whether it was closed already or never opened.
    EXPECT_EQ("201", Eval("db:CloseDB('Scores')"));
    EXPECT_EQ("201", Eval("db:CloseDB('Never')"));
    EXPECT_EQ("true", Eval("db:IsDBOpened('scores')"));
    // Closing everything twice raises no Lua error; the second call finds nothing to close.
    EXPECT_EQ("", Run("db:CloseAllDB(); db:CloseAllDB()"));
    EXPECT_EQ("false", Eval("db:IsDBOpened('scores')"));
}

TEST_F(SqliteCompTest, NamesThatAreNoPlainFileNamesCannotOpen)
{
    fs::create_directories(m_folder / "sql" / "sub");
    // Each name holds an empty string, a separator, two dots, a drive prefix, a space or a
    // newline; every one answers SQLITE_CANTOPEN and leaves nothing open.
    for (const char* name : {"", "../outside", "..", "a..b", "sub/inner", "/tmp/x", "a\\b", "C:x", "a b", "a\nb"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(SQLITE_CANTOPEN, sqlite->OpenDB(name));
        EXPECT_FALSE(sqlite->IsDBOpened(name));
    }
    EXPECT_FALSE(fs::exists(m_folder / "outside.db"));
    EXPECT_FALSE(fs::exists(m_folder / "sql" / "sub" / "inner.db"));

    // A plain name whose file is a link leading out of the folder, or nowhere.
    std::ofstream(m_folder / "elsewhere.db") << "";
    fs::create_symlink(m_folder / "elsewhere.db", m_folder / "sql" / "linked.db");
    fs::create_symlink(m_folder / "planted.db", m_folder / "sql" / "dangling.db");
    for (const char* name : {"linked", "dangling"})
    {
        EXPECT_EQ(SQLITE_CANTOPEN, sqlite->OpenDB(name)) << name;
        EXPECT_FALSE(sqlite->IsDBOpened(name)) << name;
    }
    // The outside file is still empty and no file appeared at the dangling link's target, so
    // opening wrote through neither link.
    EXPECT_EQ(0u, fs::file_size(m_folder / "elsewhere.db"));
    EXPECT_FALSE(fs::exists(m_folder / "planted.db"));
    // Letters, digits, underscores, hyphens and a single dot inside the name still open.
    for (const char* name : {"PatchManager", "Avatar_Loader-2", "v1.2"})
        EXPECT_EQ(0, sqlite->OpenDB(name)) << name;
}

// The database folder is reached from the writable folder without following
// links when a database is opened: one swapped for a link since the start,
// even one leading to another place inside, opens nothing, and nothing is
// made where it leads.
TEST_F(SqliteCompTest, ASqlFolderSwappedForALinkOpensNothing)
{
    ASSERT_TRUE(sqlite);
    fs::create_directories(m_folder / "elsewhere");
    // The real folder is moved aside and a link to another folder inside the writable folder takes
    // its name.
    fs::rename(m_folder / "sql", m_folder / "moved");
    fs::create_directory_symlink(m_folder / "elsewhere", m_folder / "sql");
    EXPECT_EQ(std::to_string(SQLITE_CANTOPEN), Eval("db:OpenDB('Scores')"));
    EXPECT_EQ("false", Eval("db:IsDBOpened('Scores')"));
    EXPECT_TRUE(fs::is_empty(m_folder / "elsewhere"));
    EXPECT_TRUE(fs::is_empty(m_folder / "moved"));

    // Putting the real folder back makes the same name open, so the refusal came from the link
    // alone.
    fs::remove(m_folder / "sql");
    fs::rename(m_folder / "moved", m_folder / "sql");
    EXPECT_EQ("0", Eval("db:OpenDB('Scores')"));
    EXPECT_TRUE(fs::exists(m_folder / "sql" / "Scores.db"));
}

TEST_F(SqliteCompTest, StatementsReplyWithResultAndMessage)
{
    ASSERT_EQ("0", Eval("db:OpenDB('T')"));
    EXPECT_EQ("", Run("r = db:ExecuteNonQuery({ m_dbName = 'T', m_cmd = 'CREATE TABLE t(a INT, b TEXT, c REAL);"
                      " INSERT INTO t VALUES (1, \"x\", 1.5); INSERT INTO t VALUES (2, NULL, NULL)' })"));
    EXPECT_EQ("0 nil", Eval("r.result .. ' ' .. tostring(r.msg)"));

    // A syntax error: SQLite's code and text; the database stays open.
    EXPECT_EQ("", Run("r = db:ExecuteNonQuery({ m_dbName = 'T', m_cmd = 'SELEC 1' })"));
    // 1 is SQLITE_ERROR, SQLite's code for a generic failure such as this syntax error.
    EXPECT_EQ("1", Eval("r.result"));
    EXPECT_NE(std::string::npos, Eval("r.msg").find("syntax error"));
    EXPECT_EQ("true", Eval("db:IsDBOpened('T')"));

    // A database that is not open: only the result.
    EXPECT_EQ("", Run("r = db:Execute({ m_dbName = 'Other', m_cmd = 'SELECT 1', m_columnLen = 1 })"));
    EXPECT_EQ("201 nil", Eval("r.result .. ' ' .. tostring(r.msg)"));

    // Rows of a query run without handlers are dropped.
    EXPECT_EQ("", Run("r = db:ExecuteNonQuery({ m_dbName = 'T', m_cmd = 'SELECT * FROM t' })"));
    EXPECT_EQ("0", Eval("r.result"));
}

TEST_F(SqliteCompTest, RowsReachTheHandlersInOrder)
{
    ASSERT_EQ(0, sqlite->OpenDB("T"));
    ASSERT_EQ(0, sqlite
                     ->ExecSql("T", "CREATE TABLE t(a INT, b TEXT, c REAL);"
                                    "INSERT INTO t VALUES (1, 'x', 1.5); INSERT INTO t VALUES (2, NULL, NULL)")
                     .code);
    struct Case
    {
        const char* sql;
        const char* columnLen;
        const char* calls;
    };
    // The column count caps how many columns reach HandleColumn: 0 gives only B and E per row, and
    // a larger count than the row has gives the row's columns. No rows means no calls at all. A
    // SQL NULL and the text 'NULL' both reach the handler as NULL.
    const Case cases[] = {
        {"SELECT a, b, c FROM t ORDER BY a", "3", "B 0:a=1 1:b=x 2:c=1.5 E B 0:a=2 1:b=NULL 2:c=NULL E"},
        {"SELECT a, b, c FROM t ORDER BY a", "0", "B E B E"},
        {"SELECT a, b, c FROM t ORDER BY a", "1", "B 0:a=1 E B 0:a=2 E"},
        // More columns asked for than the row has: the row's columns.
        {"SELECT a FROM t ORDER BY a", "5", "B 0:a=1 E B 0:a=2 E"},
        {"SELECT a FROM t WHERE a > 5", "1", ""},
        {"SELECT 'NULL' AS n", "1", "B 0:n=NULL E"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sql + std::string(" / ") + c.columnLen);
        ASSERT_EQ("", Query("T", c.sql, c.columnLen));
        EXPECT_EQ(c.calls, Eval("table.concat(calls, ' ')"));
        // Each of these queries answers 0, whatever the column count.
        EXPECT_EQ("0", Eval("reply.result"));
    }
}

TEST_F(SqliteCompTest, AnErrorInAHandlerStopsTheStatementAndReachesTheScript)
{
    ASSERT_EQ(0, sqlite->OpenDB("T"));
    ASSERT_EQ(
        0, sqlite->ExecSql("T", "CREATE TABLE t(a INT); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)").code);
    // The handler fails on the first row, so seen stays 1 and the error text carries the handler's
    // message.
    std::string error =
        Run("seen = 0\n"
            "db:Execute({ m_dbName = 'T', m_cmd = 'SELECT a FROM t', m_columnLen = 1,\n"
            "  HandleColumnBegin = function() end, HandleColumnEnd = function() end,\n"
            "  HandleColumn = function(self, i, name, value) seen = seen + 1; error('bad row ' .. value) end })");
    EXPECT_NE(std::string::npos, error.find("bad row 1")) << error;
    EXPECT_EQ("1", Eval("seen"));

    // A missing handler, or a column count that is no number, fails the same way.
    error = Run("db:Execute({ m_dbName = 'T', m_cmd = 'SELECT a FROM t', m_columnLen = 1 })");
    EXPECT_NE("", error);
    error =
        Run("db:Execute({ m_dbName = 'T', m_cmd = 'SELECT a FROM t', m_columnLen = {},"
            " HandleColumnBegin = function() end, HandleColumn = function() end, HandleColumnEnd = function() end })");
    EXPECT_NE(std::string::npos, error.find("m_columnLen")) << error;

    // The connection is usable afterwards: no statement was left running.
    EXPECT_EQ(0, sqlite->ExecSql("T", "INSERT INTO t VALUES (3)").code);
    EXPECT_EQ(0, sqlite->CloseDB("T"));
}

TEST_F(SqliteCompTest, RequestValuesOfTheWrongKindRaiseLuaErrors)
{
    ASSERT_EQ("0", Eval("db:OpenDB(12)")); // a number is taken as its text
    EXPECT_TRUE(fs::exists(m_folder / "sql" / "12.db"));
    // A table or a boolean as the name, or a request with no m_cmd, each raise a Lua error.
    for (const char* request :
        {"{ m_dbName = {}, m_cmd = 'SELECT 1' }", "{ m_dbName = '12' }", "{ m_dbName = true, m_cmd = 'SELECT 1' }"})
        EXPECT_NE("", Run(std::string("db:ExecuteNonQuery(") + request + ")")) << request;
    EXPECT_NE("", Run("db:OpenDB(nil)"));
}

TEST_F(SqliteCompTest, AttachingAnotherFileIsDenied)
{
    ASSERT_EQ(0, sqlite->OpenDB("T"));
    std::string other = (m_folder / "other.db").string();
    // The request attaches a file outside the sql folder and then creates a table in it.
    auto result = sqlite->ExecSql("T", "ATTACH DATABASE '" + other + "' AS o; CREATE TABLE o.t(a INT)");
    // SQLITE_AUTH is SQLite's code for an action an authorizer denied; the message is filled and
    // the other file is never created.
    EXPECT_EQ(SQLITE_AUTH, result.code);
    EXPECT_NE("", result.message);
    EXPECT_FALSE(fs::exists(other));
}

// The native interface hands rows to the caller's callback with its context;
// a non-zero return stops the statement with SQLite's abort code.
TEST_F(SqliteCompTest, NativeCallbacksGetTheRowsAndMayStop)
{
    ASSERT_EQ(0, sqlite->OpenDB("PatchManager"));
    ASSERT_EQ(0, sqlite
                     ->ExecSql("PatchManager", "CREATE TABLE v(s INT, c INT); INSERT INTO v VALUES (1, 10);"
                                               "INSERT INTO v VALUES (2, 20)")
                     .code);
    std::vector<std::string> rows;
    // The callback gets the context pointer, the column count and the row's values; values[count -
    // 1] is the last column, so each row reads as first=last.
    auto collect = [](void* context, int count, char** values, char**) {
        auto* out = static_cast<std::vector<std::string>*>(context);
        out->push_back(std::string(values[0]) + "=" + values[count - 1]);
        return 0;
    };
    EXPECT_EQ(0, sqlite->ExecSqlWithCallback("PatchManager", "SELECT s, c FROM v ORDER BY s", &rows, collect).code);
    EXPECT_EQ((std::vector<std::string>{"1=10", "2=20"}), rows);

    // Returning 1 on the first row stops the statement, which then answers SQLITE_ABORT with the
    // callback run once.
    auto stop = [](void* context, int, char**, char**) {
        ++*static_cast<int*>(context);
        return 1;
    };
    int seen = 0;
    EXPECT_EQ(SQLITE_ABORT, sqlite->ExecSqlWithCallback("PatchManager", "SELECT s FROM v", &seen, stop).code);
    EXPECT_EQ(1, seen);
    // A name that was never opened answers ResultNotOpen with an empty message.
    auto notOpen = sqlite->ExecSql("Closed", "SELECT 1");
    EXPECT_EQ(SqliteComp::ResultNotOpen, notOpen.code);
    EXPECT_EQ("", notOpen.message);
}
}
