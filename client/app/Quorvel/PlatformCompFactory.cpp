/*
 * Answers the framework from the component table: a row's maker builds its class with the stored
 * content hosts, and an id with no row or no maker yields an empty CreatedComp.
 */
#include "Quorvel/PlatformCompFactory.h"

#include "Quorvel/CompTable.h"

namespace Quorvel
{
PlatformCompFactory::PlatformCompFactory(Selvane::ContentHosts hosts) : m_hosts(std::move(hosts))
{}

Selvane::CreatedComp PlatformCompFactory::CreatePlatformComp(int id)
{
    const CompRow* row = FindCompRow(id);
    if (!row || !row->make)
        return {};
    return {row->make(m_hosts), row->group};
}

int PlatformCompFactory::GroupOf(int id) const
{
    return GroupOfComp(id);
}

std::vector<int> PlatformCompFactory::StartComps() const
{
    return StartCompIds();
}
}
