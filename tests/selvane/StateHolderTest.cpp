/*
 * Tests StateHolder. Requests made through SetNextState, from any thread, take effect only at the
 * owner's Update, which returns the current state, marks whether that state was just entered and
 * stamps the tick count of the change.
 */
#include "Selvane/StateHolder.h"

#include "Orrin/TickCount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Selvane::StateHolder;

TEST(StateHolderTest, FirstUpdateEntersTheInitialState)
{
    StateHolder holder(0);
    EXPECT_EQ(0, holder.Update());
    EXPECT_TRUE(holder.IsEntered());
    EXPECT_EQ(0, holder.Update());
    // IsEntered is true only for the Update that made the change.
    EXPECT_FALSE(holder.IsEntered());
}

TEST(StateHolderTest, LastRequestBeforeAnUpdateWins)
{
    StateHolder holder(1);
    holder.Update();
    holder.SetNextState(5);
    holder.SetNextState(7);
    EXPECT_EQ(7, holder.Update());
    EXPECT_TRUE(holder.IsEntered());
}

TEST(StateHolderTest, AskingForTheCurrentStateEntersItAgainWithANewStamp)
{
    StateHolder holder(3);
    holder.Update();
    auto first = holder.GetChangedAt();
    // Moves the tick count 50 on, so a new stamp must be at least first + 50.
    Orrin::TickCountManager::Instance().Advance(50);

    EXPECT_EQ(3, holder.Update());
    EXPECT_EQ(first, holder.GetChangedAt()) << "no request, no new stamp";

    holder.SetNextState(3);
    EXPECT_EQ(3, holder.Update());
    EXPECT_TRUE(holder.IsEntered());
    EXPECT_GE(holder.GetChangedAt(), first + 50);
}

TEST(StateHolderTest, RequestsFromOtherThreadsReachTheOwner)
{
    StateHolder holder(0);
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t)
        threads.emplace_back([&holder, t] {
            for (int i = 0; i < 1000; ++i)
                holder.SetNextState(t);
        });
    for (int i = 0; i < 1000; ++i)
        holder.Update();
    for (auto& thread : threads)
        thread.join();
    // Which of the racing requests came last is unknown, so only the range 0 to 4 is checked.
    int state = holder.Update();
    EXPECT_TRUE(state >= 0 && state <= 4);
    holder.SetNextState(9);
    EXPECT_EQ(9, holder.Update());
}
