#pragma once

// Component ids (also their process ids) and the process ids of the framework's
// own processes. What each id makes is in the component table of the
// composition root (client/app, CompTable.cpp).
namespace Selvane
{
enum CompId : int
{
    COMP_TASK_QUEUE = 1,
    COMP_DEVICE_UTILITY = 2,
    COMP_RESOURCE_MANAGER = 3,
    COMP_ENVIRONMENT = 4,
    COMP_NET = 5,
    COMP_FILE_MANAGER = 6,
    COMP_LOCALE_MGR = 7,
    COMP_SOUND_MGR = 8,
    COMP_COUNTER = 9,
    COMP_PATCH_MGR = 10,
    COMP_AVATAR_LOADER = 11,
    COMP_GLOBAL_FUNC = 12,
    COMP_GAME = 13,
    COMP_DEPOSIT = 14,
    COMP_FINANCE = 15,
    COMP_SERVICE = 16,
    COMP_SQLITE = 17,
    COMP_WEB = 18,
    COMP_DEBUG = 19,
    COMP_ROBOT_AI = 200,
};

enum ProcessId : int
{
    PROCESS_COMP_MGR = 100,
    PROCESS_MODULE_MGR = 101,
    PROCESS_CORE_STRATEGY = 102,
};

// Residency groups: 1 is never released on a scene change; 2 and 3 may be.
// Each id's group is in the component table of the composition root.
enum CompGroup : int
{
    GROUP_RESIDENT = 1,
    GROUP_SCENE = 2,
    GROUP_GAME = 3,
};
}
