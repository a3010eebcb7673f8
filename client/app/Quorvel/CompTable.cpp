/*
 * Holds the client's component table as one constant array and answers every lookup that the
 * factory and the framework make from it. Each row pairs an id with its class name, its group,
 * whether it is added at start and a maker. Every maker is an instance of one template that
 * default-constructs the class, except Environment's, which also gets the content hosts and a
 * callback that applies the decode settings. FindCompRow underlies the group lookup and, in the
 * factory, component creation; StartCompIds walks the array in order.
 */
#include "Quorvel/CompTable.h"

#include "Quorvel/DecodeSettings.h"

#include "Drovik/RobotAI.h"
#include "Selvane/AvatarLoader.h"
#include "Selvane/Counter.h"
#include "Selvane/DepositComp.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/Environment.h"
#include "Selvane/FileManager.h"
#include "Selvane/FinanceComp.h"
#include "Selvane/GameComp.h"
#include "Selvane/GlobalFuncComp.h"
#include "Selvane/LocaleMgr.h"
#include "Selvane/NetComp.h"
#include "Selvane/PatchMgr.h"
#include "Selvane/ResourceManager.h"
#include "Selvane/ServiceComp.h"
#include "Selvane/SoundMgr.h"
#include "Selvane/SqliteComp.h"
#include "Selvane/WebComp.h"

#include <algorithm>

namespace Quorvel
{
namespace
{
using namespace Selvane;

// Every class without a specialization below is built with its default constructor, and the
// content hosts are ignored.
template <class Comp>
std::shared_ptr<IComp> Make(const ContentHosts&)
{
    return std::make_shared<Comp>();
}

// The settings that configure the engine take effect as soon as a section is
// selected, so the scripts and the components they start see them from the
// first picture on.
template <>
std::shared_ptr<IComp> Make<Environment>(const ContentHosts& hosts)
{
    // The environment keeps the one copy of the callback, so the settings'
    // record of what was traced stays one.
    return std::make_shared<Environment>(hosts,
        [decodeSettings = DecodeSettings()](const SettingXML& setting) mutable { decodeSettings.Apply(setting); });
}

// Names for the table's start column, so that each row says when it is added. All AtStart rows
// come before the OnDemand rows, which keeps the header's promise that start ids lead the table.
constexpr bool AtStart = true;
constexpr bool OnDemand = false;

// clang-format off
constexpr CompRow Table[] = {
    // id                     class              group           start     maker
    {COMP_TASK_QUEUE,         "TaskQueue",       GROUP_RESIDENT, AtStart,  nullptr},  // the framework's own
    {COMP_RESOURCE_MANAGER,   "ResourceManager", GROUP_RESIDENT, AtStart,  Make<ResourceManager>},
    {COMP_FILE_MANAGER,       "FileManager",     GROUP_RESIDENT, AtStart,  Make<FileManager>},
    {COMP_ENVIRONMENT,        "Environment",     GROUP_RESIDENT, AtStart,  Make<Environment>},
    {COMP_LOCALE_MGR,         "LocaleMgr",       GROUP_RESIDENT, AtStart,  Make<LocaleMgr>},
    {COMP_DEVICE_UTILITY,     "DeviceUtility",   GROUP_RESIDENT, AtStart,  Make<DeviceUtility>},
    {COMP_SOUND_MGR,          "SoundMgr",        GROUP_RESIDENT, AtStart,  Make<SoundMgr>},
    {COMP_COUNTER,            "Counter",         GROUP_SCENE,    AtStart,  Make<Counter>},
    {COMP_NET,                "NetComp",         GROUP_SCENE,    AtStart,  Make<NetComp>},
    {COMP_PATCH_MGR,          "PatchMgr",        GROUP_SCENE,    AtStart,  Make<PatchMgr>},
    {COMP_SQLITE,             "SqliteComp",      GROUP_RESIDENT, AtStart,  Make<SqliteComp>},
    {COMP_WEB,                "WebComp",         GROUP_RESIDENT, AtStart,  Make<WebComp>},
    {COMP_GLOBAL_FUNC,        "GlobalFuncComp",  GROUP_SCENE,    AtStart,  Make<GlobalFuncComp>},
    {COMP_DEBUG,              "DebugComp",       GROUP_RESIDENT, AtStart,  nullptr},  // the framework's own
    {COMP_AVATAR_LOADER,      "AvatarLoader",    GROUP_SCENE,    OnDemand, Make<AvatarLoader>},
    {COMP_GAME,               "GameComp",        GROUP_GAME,     OnDemand, Make<GameComp>},
    {COMP_DEPOSIT,            "DepositComp",     GROUP_SCENE,    OnDemand, Make<DepositComp>},
    {COMP_FINANCE,            "FinanceComp",     GROUP_SCENE,    OnDemand, Make<FinanceComp>},
    {COMP_SERVICE,            "ServiceComp",     GROUP_SCENE,    OnDemand, Make<ServiceComp>},
    {COMP_ROBOT_AI,           "Drovik::RobotAI", GROUP_GAME,     OnDemand, Make<Drovik::RobotAI>},
};
// clang-format on
}

// The array has static storage, so the span stays valid for the whole run.
std::span<const CompRow> CompTable()
{
    return Table;
}

const CompRow* FindCompRow(int id)
{
    // A linear scan over the twenty rows; if an id were repeated, the first row would win.
    auto found = std::find_if(std::begin(Table), std::end(Table), [id](const CompRow& row) { return row.id == id; });
    return found == std::end(Table) ? nullptr : &*found;
}

CompGroup GroupOfComp(int id)
{
    const CompRow* row = FindCompRow(id);
    // An unknown id falls into GROUP_GAME, one of the groups that may be released on a scene
    // change.
    return row ? row->group : GROUP_GAME;
}

std::vector<int> StartCompIds()
{
    std::vector<int> ids;
    // Table order is kept. Rows without a maker, such as the task queue, are listed too, because
    // the framework makes those classes itself.
    for (const auto& row : Table)
        if (row.addedAtStart)
            ids.push_back(row.id);
    return ids;
}
}
