#pragma once

#include "Selvane/CompIds.h"
#include "Selvane/ContentHosts.h"
#include "Selvane/IComp.h"

#include <memory>
#include <span>
#include <vector>

namespace Quorvel
{
// Makes a new component of a row's class.
using MakeComp = std::shared_ptr<Selvane::IComp> (*)(const Selvane::ContentHosts& hosts);

// One component id as the client builds it.
struct CompRow
{
    int id;
    // The class the id makes; "" while no class for it is part of this build.
    const char* className;
    // 1 stays for the whole run; 2 and 3 may be released on a scene change.
    Selvane::CompGroup group;
    // Added when the framework starts, in table order; else added on demand.
    bool addedAtStart;
    // Null for the framework's own classes (the framework makes them) and for
    // ids without a class yet.
    MakeComp make;
};

// Every component id of the client, those added at start first, in the order
// they are added. Adding a component is adding its row.
std::span<const CompRow> CompTable();

// The row of an id; none for an id outside the table.
const CompRow* FindCompRow(int id);

// The group of an id; group 3 for an id outside the table.
Selvane::CompGroup GroupOfComp(int id);

// The ids added at start, in order.
std::vector<int> StartCompIds();
}
