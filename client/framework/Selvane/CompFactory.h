#pragma once

#include "Selvane/IComp.h"

#include <memory>
#include <vector>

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
// first and may also replace the framework's own. Which class an id makes, its
// group and whether it is added at start are the application's to say: its
// component table in the composition root.
class CompFactory
{
public:
    virtual ~CompFactory() = default;

    // The platform hook: nothing, group 3, unless a derived factory makes the id.
    virtual CreatedComp CreatePlatformComp(int id);
    // The residency group of the framework's own components: 3 unless a
    // derived factory knows better.
    virtual int GroupOf(int id) const;
    // The ids the framework adds when it starts, in order; none here.
    virtual std::vector<int> StartComps() const;

    CreatedComp CreateComp(int id);
};
}
