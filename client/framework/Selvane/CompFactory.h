#pragma once

#include "Selvane/IComp.h"

#include <memory>

namespace Selvane
{
struct CreatedComp
{
    std::shared_ptr<IComp> comp; // empty when nothing was made
    int group = 3;
};

// Turns a component id into a new component. The framework makes the
// components whose classes it holds itself (the task queue and the error
// sink); every other class is made by the application's hook, which is asked
// first and may also replace the framework's own.
class CompFactory
{
public:
    virtual ~CompFactory() = default;

    // The platform hook: nothing, group 3, unless a derived factory makes the id.
    virtual CreatedComp CreatePlatformComp(int id);

    CreatedComp CreateComp(int id);
};
}
