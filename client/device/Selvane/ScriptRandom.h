#pragma once

#include "cocos2d/Ref.h"

#include <cstdint>
#include <memory>

namespace Orrin
{
class Random;
}

namespace Selvane
{
// A random-number generator of a script's own: seeded from the process-wide
// source, or with a seed the script gives for a sequence it can repeat. An
// engine object; the script's value holds one reference of its own, so the
// generator lives while the script keeps the value. Main thread only.
class Random : public cocos2d::Ref
{
public:
    // Autoreleased, like every new engine object.
    static Random* Create();
    static Random* CreateWithSeed(std::uint32_t seed);

    std::uint32_t Next();
    // Uniform from a to b inclusive; a above b wraps through 0.
    std::uint32_t NextUint(std::uint32_t a, std::uint32_t b);
    // From 0 inclusive to 1 exclusive.
    float NextFloat();

    // The script's retain and release: a release takes back only a reference
    // the script took with retain, never the one its value holds.
    void ScriptRetain();
    void ScriptRelease();

private:
    explicit Random(std::shared_ptr<Orrin::Random> generator);
    ~Random() override;

    std::shared_ptr<Orrin::Random> m_generator;
    unsigned m_scriptRetains = 0;
};
}
