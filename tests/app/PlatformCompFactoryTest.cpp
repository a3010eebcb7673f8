/*
 * Checks that the platform component factory makes, for each id in the component table, a new
 * component of the row's class in the row's group. Rows with an empty class name must give no
 * component. An id with no row must give no component and the game group.
 */
#include "Quorvel/PlatformCompFactory.h"

#include "Quorvel/CompTable.h"

#include "Drovik/RobotAI.h"
#include "Selvane/CompIds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

TEST(PlatformCompFactoryTest, Id200MakesANewRobotPlayerThatASceneChangeMayRelease)
{
    Quorvel::PlatformCompFactory factory;
    const Selvane::CreatedComp created = factory.CreateComp(Selvane::COMP_ROBOT_AI);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Drovik::RobotAI>(created.comp));
    EXPECT_EQ(Selvane::GROUP_GAME, created.group);
    // A second call gives a different object, so each call makes a new component and does not hand
    // back a shared one.
    EXPECT_NE(created.comp, factory.CreateComp(Selvane::COMP_ROBOT_AI).comp);
}

namespace
{
// Demangles the dynamic type's name, and falls back to the raw typeid name when the status is not
// 0; free releases the buffer the demangler allocates.
std::string ClassOf(const Selvane::IComp& comp)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(comp).name(), nullptr, nullptr, &status), std::free);
    return status == 0 ? name.get() : typeid(comp).name();
}
}

TEST(PlatformCompFactoryTest, EveryRowOfTheComponentTableMakesItsClassInItsGroup)
{
    Quorvel::PlatformCompFactory factory;
    std::set<int> ids;
    for (const auto& row : Quorvel::CompTable())
    {
        EXPECT_TRUE(ids.insert(row.id).second) << "id " << row.id << " has two rows";
        const Selvane::CreatedComp created = factory.CreateComp(row.id);
        const std::string className = row.className;
        if (className.empty())
        {
            EXPECT_EQ(nullptr, created.comp) << "id " << row.id << " has no class in this build";
            continue;
        }
        // ASSERT ends this test here, because the lines below dereference the component.
        ASSERT_NE(nullptr, created.comp) << "id " << row.id << " (" << className << ")";
        EXPECT_EQ(row.group, created.group) << className;
        EXPECT_EQ(row.group, factory.GroupOf(row.id)) << className;
        const std::string made = ClassOf(*created.comp);
        // A class name without its namespace also matches: "RobotAI" matches "Drovik::RobotAI".
        EXPECT_TRUE(made == className || made.ends_with("::" + className)) << "id " << row.id << " makes " << made;
    }
    EXPECT_EQ(Selvane::GROUP_GAME, factory.GroupOf(4711)) << "an id outside the table";
    EXPECT_EQ(nullptr, factory.CreateComp(4711).comp);
}
