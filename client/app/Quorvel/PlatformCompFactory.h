#pragma once

#include "Selvane/CompFactory.h"
#include "Selvane/ContentHosts.h"

namespace Quorvel
{
// The composition root's factory, read from the component table (CompTable.h):
// makes the components whose classes live in the component libraries, and
// tells the framework every id's group and which ids it adds at start. The
// framework makes its own classes (task queue, error sink). Ids whose
// component is not part of this build give nothing.
class PlatformCompFactory : public Selvane::CompFactory
{
public:
    explicit PlatformCompFactory(Selvane::ContentHosts hosts = Selvane::ContentHosts::FromEnvironment());

    Selvane::CreatedComp CreatePlatformComp(int id) override;
    int GroupOf(int id) const override;
    std::vector<int> StartComps() const override;

private:
    Selvane::ContentHosts m_hosts;
};
}
