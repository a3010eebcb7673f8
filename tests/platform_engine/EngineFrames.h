#pragma once

#include "cocos2d/Director.h"

#include "TestEngine/HeadlessEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

// Leaves the director as a new process finds it.
inline void ResetDirector()
{
    auto* director = cocos2d::Director::getInstance();
    director->end();
    director->mainLoop();
}

class DirectorTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetDirector(); }
    void TearDown() override { ResetDirector(); }

    cocos2d::Director* director = cocos2d::Director::getInstance();
};

// Runs frames until the condition holds or the time is up.
inline bool RunFramesUntil(
    const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return TestSupport::HeadlessEngine::FramesUntil(done, timeout);
}
