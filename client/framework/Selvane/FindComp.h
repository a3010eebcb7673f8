#pragma once

#include "Selvane/Baal.h"
#include "Selvane/CompMgr.h"

#include <memory>

namespace Selvane
{
// The framework's component under the id as the class T; empty when the
// framework has not started, the component is absent (never added, or
// released by the last scene change) or is of another class. Callers treat
// an empty result as "not available". Any thread.
template <class T>
std::shared_ptr<T> FindComp(int id)
{
    Baal* root = Baal::GetInstance();
    std::shared_ptr<CompMgr> compMgr = root ? root->GetCompMgr() : nullptr;
    return compMgr ? std::dynamic_pointer_cast<T>(compMgr->GetComp(id)) : nullptr;
}
}
