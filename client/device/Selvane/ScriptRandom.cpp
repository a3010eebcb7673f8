/*
 * Wraps a shared generator in an engine object: the two factories hand back autoreleased objects,
 * the three draws forward to the generator, and a count of the script's own retains keeps
 * ScriptRelease from giving back more than the script took.
 */
#include "Selvane/ScriptRandom.h"

#include "Orrin/Random.h"
#include "Orrin/Trace.h"

namespace Selvane
{
Random::Random(std::shared_ptr<Orrin::Random> generator) : m_generator(std::move(generator))
{}

Random::~Random() = default;

Random* Random::Create()
{
    auto* random = new Random(std::make_shared<Orrin::Random>());
    random->autorelease();
    return random;
}

Random* Random::CreateWithSeed(std::uint32_t seed)
{
    auto* random = new Random(std::make_shared<Orrin::Random>(seed));
    random->autorelease();
    return random;
}

std::uint32_t Random::Next()
{
    return m_generator->Next();
}

std::uint32_t Random::NextUint(std::uint32_t a, std::uint32_t b)
{
    return m_generator->NextUint(a, b);
}

float Random::NextFloat()
{
    return m_generator->NextFloat();
}

void Random::ScriptRetain()
{
    ++m_scriptRetains;
    retain();
}

void Random::ScriptRelease()
{
    // At 0 every script retain has been given back, so releasing now would drop the reference the
    // script's value holds.
    if (m_scriptRetains == 0)
    {
        Orrin::Trace::WriteWarning("Random::release without a retain: ignored, the script's value still holds it");
        return;
    }
    --m_scriptRetains;
    release();
}
}
