#include "Orrin/Exception.h"

#include "Orrin/ExceptionManager.h"

namespace Orrin
{
Exception::Exception(std::int32_t line, std::string_view file, std::string_view function, std::string_view message)
    : m_line(line), m_file(file), m_function(function), m_message(message),
      // built once: a text formatted again on every call would invalidate the
      // pointer an earlier call handed out
      m_what("File: " + m_file + ", Line: " + std::to_string(m_line) + ", What: " + m_message)
{
    // After the manager's destruction at exit no handler is asked: asking would
    // fail with yet another exception.
    if (!ExceptionManager::IsDestroyed())
        ExceptionManager::Instance().OnException(*this);
}

const char* Exception::what() const noexcept
{
    return m_what.c_str();
}

void ExceptionManager::SetHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = handler;
}

void ExceptionManager::OnException(const Exception& exception)
{
    std::lock_guard lock(m_mutex);
    if (m_handler != nullptr)
        m_handler(exception);
}
}
