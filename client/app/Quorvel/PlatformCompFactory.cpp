#include "Quorvel/PlatformCompFactory.h"

#include "Drovik/RobotAI.h"
#include "Selvane/CompIds.h"
#include "Selvane/Counter.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/Environment.h"
#include "Selvane/FileManager.h"
#include "Selvane/PatchMgr.h"
#include "Selvane/ResourceManager.h"
#include "Selvane/SqliteComp.h"

namespace Quorvel
{
PlatformCompFactory::PlatformCompFactory(Selvane::ContentHosts hosts) : m_hosts(std::move(hosts)) {}

Selvane::CreatedComp PlatformCompFactory::CreatePlatformComp(int id)
{
    std::shared_ptr<Selvane::IComp> comp;
    switch (id)
    {
    case Selvane::COMP_DEVICE_UTILITY:
        comp = std::make_shared<Selvane::DeviceUtility>();
        break;
    case Selvane::COMP_RESOURCE_MANAGER:
        comp = std::make_shared<Selvane::ResourceManager>();
        break;
    case Selvane::COMP_ENVIRONMENT:
        comp = std::make_shared<Selvane::Environment>(m_hosts);
        break;
    case Selvane::COMP_FILE_MANAGER:
        comp = std::make_shared<Selvane::FileManager>();
        break;
    case Selvane::COMP_COUNTER:
        comp = std::make_shared<Selvane::Counter>();
        break;
    case Selvane::COMP_PATCH_MGR:
        comp = std::make_shared<Selvane::PatchMgr>();
        break;
    case Selvane::COMP_SQLITE:
        comp = std::make_shared<Selvane::SqliteComp>();
        break;
    case Selvane::COMP_ROBOT_AI:
        comp = std::make_shared<Drovik::RobotAI>();
        break;
    default:
        return {};
    }
    return {comp, Selvane::GroupOf(id)};
}
}
