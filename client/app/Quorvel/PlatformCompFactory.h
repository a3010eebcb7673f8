#pragma once

#include "Selvane/CompFactory.h"
#include "Selvane/ContentHosts.h"

namespace Quorvel
{
// The composition root's factory: makes the components whose classes live in
// the component libraries; the framework makes its own (task queue, error
// sink). Ids whose component is not part of this build give nothing.
class PlatformCompFactory : public Selvane::CompFactory
{
public:
    explicit PlatformCompFactory(Selvane::ContentHosts hosts = Selvane::ContentHosts::FromEnvironment());

    Selvane::CreatedComp CreatePlatformComp(int id) override;

private:
    Selvane::ContentHosts m_hosts;
};
}
