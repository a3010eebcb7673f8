#pragma once

#include "Orrin/Singleton.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Orrin
{
class OutputFile;

// A client object's named file log. It writes only once a logger of the name
// it asked for has been added to the LoggerManager; otherwise WriteLine does
// nothing. Not locked: its owner opens and writes it.
class LoggerHandle
{
public:
    LoggerHandle();
    ~LoggerHandle();
    LoggerHandle(const LoggerHandle&) = delete;
    LoggerHandle& operator=(const LoggerHandle&) = delete;

    void Open(const std::string& name);
    bool IsEnabled() const { return m_enabled; }
    // "[HH:MM:SS] text" when enabled.
    void WriteLine(std::string_view text);

private:
    friend class LoggerManager;
    void Attach(std::shared_ptr<OutputFile> file);

    bool m_enabled = false;
    std::shared_ptr<OutputFile> m_file;
};

// The table from logger name to file, and the name each live handle asked for.
class LoggerManager : public Singleton<LoggerManager, 0x80000000>
{
public:
    // Opens (appending) the file at path as the logger of that name and enables
    // the handles that asked for the name. Meant for start-up, before the
    // handles write: a handle is not locked against its owner.
    void AddLogger(const std::string& name, const std::string& path);

    std::size_t GetHandleCount() const;

private:
    friend class Singleton<LoggerManager, 0x80000000>;
    friend class LoggerHandle;
    LoggerManager();

    void Register(LoggerHandle* handle);
    void Unregister(LoggerHandle* handle);
    std::shared_ptr<OutputFile> Open(LoggerHandle* handle, const std::string& name);

    mutable std::recursive_mutex m_mutex;
    std::unordered_map<LoggerHandle*, std::string> m_handles; // handle to the name it asked for
    std::unordered_map<std::string, std::shared_ptr<OutputFile>> m_files;
};
}
