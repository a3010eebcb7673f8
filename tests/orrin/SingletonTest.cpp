/*
 * Tests Orrin::Singleton, which builds one object per type and longevity on the first Instance
 * call and destroys it at process exit. The first two cases check that racing first calls
 * construct once, and that a throwing constructor leaves no object, so the next call tries again.
 * The teardown cases run in a death-test child, because destruction only happens at exit. Their
 * destructors print to stderr and the parent matches the order: lower longevity goes first, later
 * creation goes first among equals, and asking again for an instance already destroyed fails an
 * assertion.
 */
#include "Orrin/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
struct Counted
{
    Counted()
    {
        ++constructions;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // widen the race
    }
    static inline std::atomic<int> constructions{0};
};

TEST(SingletonTest, ConcurrentFirstCallsShareOneObjectBuiltOnce)
{
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // All threads spin on go, so their first Instance calls start as close together as
            // possible.
            while (!go)
                std::this_thread::yield();
            seen[i] = &Orrin::Singleton<Counted, 7>::Instance();
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(1, Counted::constructions.load());
    for (Counted* object : seen)
        EXPECT_EQ(seen[0], object);
}

struct FailsOnce
{
    FailsOnce()
    {
        // Throws only on the first attempt; attempts counts both tries.
        if (attempts++ == 0)
            throw std::runtime_error("first construction fails");
    }
    static inline int attempts = 0;
};

TEST(SingletonTest, FailedConstructionLeavesNothingAndIsRetried)
{
    using Failing = Orrin::Singleton<FailsOnce, 7>;
    EXPECT_THROW(Failing::Instance(), std::runtime_error);
    // The failed call did not mark the singleton destroyed, so Instance builds it afresh.
    EXPECT_FALSE(Failing::IsDestroyed());
    FailsOnce& object = Failing::Instance();
    EXPECT_EQ(&object, &Failing::Instance());
    EXPECT_EQ(2, FailsOnce::attempts);
}

// Teardown runs at process exit, so these cases run in a child process and
// read the order of destruction from its stderr.
template <char Name>
struct Noisy
{
    ~Noisy() { std::fprintf(stderr, "destroy %c\n", Name); }
};

template <char Name, std::uint32_t Longevity, char LateUse, std::uint32_t LateLongevity>
struct UsesOtherInDestruction
{
    // Asks for another singleton from its own destructor and prints either that this worked or
    // which assertion fired, for the parent to match.
    ~UsesOtherInDestruction()
    {
        try
        {
            Orrin::Singleton<Noisy<LateUse>, LateLongevity>::Instance();
            std::fprintf(stderr, "late use of %c worked\n", LateUse);
        }
        catch (const Orrin::Exception& e)
        {
            std::fprintf(
                stderr, "late use of %c: %s in %s\n", LateUse, e.GetMessage().c_str(), e.GetFunction().c_str());
        }
    }
};

class SingletonTeardownTest : public ::testing::Test
{
protected:
    // The threadsafe style re-runs the test binary for the child, so singletons made by earlier
    // tests in this process are absent there.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SingletonTeardownTest, AscendingLongevityAndLastCreatedFirstAmongEquals)
{
    auto child = [] {
        Orrin::Singleton<Noisy<'A'>, 5>::Instance();
        Orrin::Singleton<Noisy<'B'>, 1>::Instance();
        Orrin::Singleton<Noisy<'C'>, 5>::Instance();
        std::exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "destroy B\ndestroy C\ndestroy A\n");
}

TEST_F(SingletonTeardownTest, LongevityComparesUnsigned)
{
    auto child = [] {
        // 0x80000000 would be negative as a signed 32-bit value, so its being destroyed last shows
        // that the comparison is unsigned.
        Orrin::Singleton<Noisy<'L'>, 0x80000000>::Instance();
        Orrin::Singleton<Noisy<'U'>, 102>::Instance();
        Orrin::Singleton<Noisy<'Z'>, 0>::Instance();
        std::exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "destroy Z\ndestroy U\ndestroy L\n");
}

TEST_F(SingletonTeardownTest, UseAfterDestructionFailsWithAssertion)
{
    auto child = [] {
        Orrin::Singleton<Noisy<'E'>, 3>::Instance();
        Orrin::Singleton<UsesOtherInDestruction<'F', 9, 'E', 3>, 9>::Instance();
        std::exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
        "destroy E\nlate use of E: Assertion failed \"NULL != m_instance\" in "
        "Orrin::Singleton<\\{anonymous\\}::Noisy<'E'>,3>::Instance\n");
}

TEST_F(SingletonTeardownTest, UseBeforeOwnDestructionStillWorks)
{
    auto child = [] {
        Orrin::Singleton<Noisy<'G'>, 30>::Instance();
        // H has the lower longevity, so it is destroyed first while G still exists.
        Orrin::Singleton<UsesOtherInDestruction<'H', 20, 'G', 30>, 20>::Instance();
        std::exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "late use of G worked\ndestroy G\n");
}
}
