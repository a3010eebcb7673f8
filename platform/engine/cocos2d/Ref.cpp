/*
 * Reference counting for engine objects. retain and release change an atomic count, and the
 * release that brings it to zero deletes the object. The destructor tells the script engine when a
 * script value stands for the object. autorelease hands one release to the shared pool, which
 * clear performs.
 */
#include "cocos2d/Ref.h"

#include "cocos2d/ScriptSupport.h"

namespace cocos2d
{
Ref::~Ref()
{
    if (m_luaID)
        if (ScriptEngineProtocol* engine = ScriptEngineManager::getInstance()->getScriptEngine())
            engine->removeScriptObjectByObject(this);
}

void Ref::retain()
{
    ++m_referenceCount;
}

void Ref::release()
{
    if (--m_referenceCount == 0)
        delete this;
}

Ref* Ref::autorelease()
{
    AutoreleasePool::getInstance()->addObject(this);
    return this;
}

AutoreleasePool* AutoreleasePool::getInstance()
{
    // A function-local static, so the single pool is built on first use.
    static AutoreleasePool pool;
    return &pool;
}

void AutoreleasePool::addObject(Ref* object)
{
    m_objects.push_back(object);
}

void AutoreleasePool::clear()
{
    std::vector<Ref*> objects;
    // Swapped out before releasing, so an object autoreleased by a destructor during this loop
    // leaves the loop untouched and waits for the next clear.
    objects.swap(m_objects);
    for (Ref* object : objects)
        object->release();
}
}
