/*
 * Links log handles to named log files through the LoggerManager singleton. A handle registers
 * itself when it is built and records its name in Open, getting the file if one exists. AddLogger
 * later attaches a new file to every handle that asked for that name, so Open and AddLogger may
 * come in either order.
 */
#include "Orrin/Logger.h"

#include "Orrin/File.h"

namespace Orrin
{
LoggerHandle::LoggerHandle()
{
    LoggerManager::Instance().Register(this);
}

LoggerHandle::~LoggerHandle()
{
    // Once the manager is gone at exit there is no table to leave.
    if (!LoggerManager::IsDestroyed())
        LoggerManager::Instance().Unregister(this);
}

void LoggerHandle::Open(const std::string& name)
{
    Attach(LoggerManager::Instance().Open(this, name));
}

void LoggerHandle::WriteLine(std::string_view text)
{
    if (m_enabled)
        m_file->WriteTimedLine(text);
}

void LoggerHandle::Attach(std::shared_ptr<OutputFile> file)
{
    m_file = std::move(file);
    // A name with no logger yields a null file, and a null file disables writing.
    m_enabled = m_file != nullptr;
}

// Both tables start with 11 buckets and rehash once they average more than one entry per bucket.
LoggerManager::LoggerManager() : m_handles(11), m_files(11)
{
    m_handles.max_load_factor(1.0f);
    m_files.max_load_factor(1.0f);
}

void LoggerManager::AddLogger(const std::string& name, const std::string& path)
{
    auto file = std::make_shared<OutputFile>(path);
    std::lock_guard lock(m_mutex);
    // Adding a name again replaces its file, and every handle asking for that name moves to the
    // new file.
    m_files[name] = file;
    for (auto& [handle, asked] : m_handles)
        if (asked == name)
            handle->Attach(file);
}

std::size_t LoggerManager::GetHandleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_handles.size();
}

void LoggerManager::Register(LoggerHandle* handle)
{
    std::lock_guard lock(m_mutex);
    // emplace leaves an entry that is already there unchanged.
    m_handles.emplace(handle, std::string());
}

void LoggerManager::Unregister(LoggerHandle* handle)
{
    std::lock_guard lock(m_mutex);
    m_handles.erase(handle);
}

std::shared_ptr<OutputFile> LoggerManager::Open(LoggerHandle* handle, const std::string& name)
{
    std::lock_guard lock(m_mutex);
    // operator[] records the name even for a handle that was never registered.
    m_handles[handle] = name;
    const auto found = m_files.find(name);
    return found != m_files.end() ? found->second : nullptr;
}
}
