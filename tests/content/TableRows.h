#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

// The rows a query of two columns reads from a database file, each as
// "first=second"; none when the file does not open.
inline std::vector<std::string> TableRows(const std::string& database, const char* query)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, query,
            [](void* out, int, char** values, char**) {
                static_cast<std::vector<std::string>*>(out)->push_back(std::string(values[0]) + "=" + values[1]);
                return 0;
            },
            &rows, nullptr);
    sqlite3_close(db);
    return rows;
}
