#pragma once

#include "Orrin/Singleton.h"

#include <mutex>

namespace Orrin
{
class Exception;

// Told about every Orrin::Exception as it is built, on the throwing thread and
// before the throw. The system installs no handler; tests and tools may.
class ExceptionManager : public Singleton<ExceptionManager, 0x80000005>
{
public:
    using Handler = void (*)(const Exception& exception);

    void SetHandler(Handler handler);

private:
    friend class Exception;
    friend class Singleton<ExceptionManager, 0x80000005>;
    ExceptionManager() = default;

    void OnException(const Exception& exception);

    Handler m_handler = nullptr;
    std::recursive_mutex m_mutex;
};
}
