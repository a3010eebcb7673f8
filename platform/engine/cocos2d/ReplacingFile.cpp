#include "cocos2d/ReplacingFile.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace cocos2d
{
ReplacingFile::ReplacingFile(std::string target, const std::string& suffix) : m_target(std::move(target))
{
    // Several writers may replace the same file at once; each gets its own name.
    static std::atomic<unsigned> serial{0};
    m_temporary = m_target + "." + std::to_string(getpid()) + "-" + std::to_string(serial++) + suffix;
    m_file = std::fopen(m_temporary.c_str(), "wb");
}

ReplacingFile::~ReplacingFile()
{
    if (m_file)
    {
        std::fclose(m_file);
        std::remove(m_temporary.c_str());
    }
}

bool ReplacingFile::write(const void* bytes, std::size_t size)
{
    if (!m_file || m_failed)
        return false;
    if (size > 0 && std::fwrite(bytes, 1, size, m_file) != size)
        m_failed = true;
    return !m_failed;
}

bool ReplacingFile::commit(bool durable)
{
    if (!m_file)
        return false;
    bool ok = !m_failed && std::fflush(m_file) == 0 && (!durable || fsync(fileno(m_file)) == 0);
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (ok && std::rename(m_temporary.c_str(), m_target.c_str()) == 0)
        return true;
    std::remove(m_temporary.c_str());
    return false;
}
}
