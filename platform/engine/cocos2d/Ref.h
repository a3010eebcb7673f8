#pragma once

#include <atomic>
#include <vector>

namespace cocos2d
{
// A reference-counted engine object. It starts with one reference, which its
// creator owns; autorelease hands that reference to the pool that the director
// drains at the end of every frame.
class Ref
{
public:
    virtual ~Ref();

    void retain();
    // Deletes the object when the last reference goes.
    void release();
    Ref* autorelease();
    unsigned getReferenceCount() const { return m_referenceCount; }

    // Non-zero once a script value stands for the object; its destruction then
    // tells the script engine, so that the value stops reaching it.
    unsigned m_luaID = 0;

protected:
    Ref() = default;

private:
    std::atomic<unsigned> m_referenceCount{1};
};

// The objects handed over with autorelease, released together at frame end.
class AutoreleasePool
{
public:
    static AutoreleasePool* getInstance();

    void addObject(Ref* object);
    // Releases every object added so far; objects added meanwhile wait for the next clear.
    void clear();

private:
    std::vector<Ref*> m_objects;
};
}
