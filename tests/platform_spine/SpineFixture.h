/*
 * Base fixture for the Spine tests. On top of the Lua engine fixture, it registers the Spine
 * module, writes the hero skeleton, the atlas and its two page image files into the scratch
 * folder, and collects DebugCompError messages into errors. The destructor first drains the
 * autorelease pool so pending releases run, then requires the skeleton-data cache to be empty, and
 * finally drops every texture. Take and Held give each test ownership of autoreleased engine
 * objects, so the test decides exactly when a renderer goes.
 */
#pragma once

#include "LuaEngineFixture.h"

#include "spine/LuaSpine.h"
#include "spine/SkeletonDataCache.h"
#include "spine/SkeletonRenderer.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/TextureCache.h"

#include <memory>
#include <string>
#include <vector>

// A hero skeleton in the scratch folder: three skins in an order that is not
// alphabetical ("default", "red", "blue"), three animations likewise ("walk",
// "idle", "attack"), a mesh and a linked mesh, and an atlas of two pages.
// Failed loads are collected from the "DebugCompError" event. Every test must
// leave the skeleton-data cache empty: a reference that is never given back
// shows up there.
class SpineTest : public LuaEngineFixture
{
protected:
    // At scale 1, torso is at x 10 with length 50, the body attachment is 20 by 30, and walk's
    // last key at 1.25 sets its duration.
    static constexpr const char* HeroJson = R"({
  "skeleton": {"hash": "h1", "spine": "3.8.99"},
  "bones": [
    {"name": "root"},
    {"name": "torso", "parent": "root", "x": 10, "y": -4, "length": 50},
    {"name": "hatbone", "parent": "torso", "length": 8}
  ],
  "slots": [
    {"name": "body", "bone": "torso", "attachment": "body"},
    {"name": "head", "bone": "torso", "attachment": "head"},
    {"name": "hat", "bone": "hatbone", "attachment": "hat"}
  ],
  "ik": [{"name": "aim", "bones": ["torso"], "target": "root"}],
  "skins": [
    {"name": "default", "attachments": {
      "body": {"body": {"width": 20, "height": 30}},
      "head": {"head": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2], "vertices": [0, 0, 1, 0, 1, 1]}}
    }},
    {"name": "red", "bones": ["hatbone"], "ik": ["aim"], "attachments": {
      "hat": {"hat": {"path": "red-hat"}},
      "head": {"head": {"type": "mesh", "path": "red-head", "uvs": [0, 0, 1, 0, 1, 1, 0, 1]}}
    }},
    {"name": "blue", "attachments": {
      "hat": {"hat": {"path": "blue-hat"}},
      "body": {"body": {"path": "blue-body"}},
      "head": {"cape": {"type": "linkedmesh", "path": "blue-body", "skin": "red", "parent": "head"}}
    }}
  ],
  "animations": {
    "walk": {"bones": {"torso": {"rotate": [{"time": 0.5, "angle": 10}, {"time": 1.25, "angle": 0}]}}},
    "idle": {},
    "attack": {"slots": {"hat": {"attachment": [{"time": 0.75, "name": null}]}}}
  }
})";

    // A blank line separates the two pages, hero.png at 64 by 64 and hero2.png at 32 by 32; each
    // region belongs to the page whose header comes before it.
    static constexpr const char* HeroAtlas = "\n"
                                             "hero.png\n"
                                             "size: 64,64\n"
                                             "format: RGBA8888\n"
                                             "filter: Linear,Linear\n"
                                             "repeat: none\n"
                                             "body\n"
                                             "  rotate: false\n"
                                             "  xy: 2, 4\n"
                                             "  size: 20, 30\n"
                                             "  orig: 20, 30\n"
                                             "  offset: 0, 0\n"
                                             "  index: -1\n"
                                             "head\n"
                                             "  rotate: 90\n"
                                             "  xy: 24, 4\n"
                                             "  size: 16, 16\n"
                                             "red-hat\n"
                                             "  xy: 40, 4\n"
                                             "  size: 8, 6\n"
                                             "red-head\n"
                                             "  xy: 40, 12\n"
                                             "  size: 16, 16\n"
                                             "\n"
                                             "hero2.png\n"
                                             "size: 32,32\n"
                                             "blue-hat\n"
                                             "  xy: 0, 0\n"
                                             "  size: 8, 6\n"
                                             "blue-body\n"
                                             "  xy: 8, 0\n"
                                             "  size: 20, 30\n";

    SpineTest()
    {
        // Registers the Spine module with L before the files are written.
        spine::registerSpineModule(L);
        WriteFile("hero.json", HeroJson);
        WriteFile("hero.atlas", HeroAtlas);
        WriteFile("hero.png", "png");
        WriteFile("hero2.png", "png");
        // The handler takes ownership of the event's string and deletes it; an event without user
        // data is recorded as "(no text)".
        m_listener = dispatcher()->addCustomEventListener("DebugCompError", [this](cocos2d::EventCustom* event) {
            std::unique_ptr<std::string> text(static_cast<std::string*>(event->getUserData()));
            errors.push_back(text ? *text : std::string("(no text)"));
        });
    }

    ~SpineTest() override
    {
        // Draining the pool first lets autoreleased renderers give back their cache references
        // before the emptiness check.
        cocos2d::AutoreleasePool::getInstance()->clear();
        dispatcher()->removeEventListener(m_listener);
        EXPECT_EQ(0u, spine::SkeletonDataCache::getInstance().size()) << "a cache reference was never given back";
        // Leaves the texture cache empty, so page textures from one test cannot satisfy another
        // test's lookups.
        textures()->removeAllTextures();
    }

    static cocos2d::EventDispatcher* dispatcher() { return cocos2d::Director::getInstance()->getEventDispatcher(); }
    static cocos2d::TextureCache* textures() { return cocos2d::Director::getInstance()->getTextureCache(); }
    // The scale defaults to 1, the scale that loads made without an explicit scale are counted
    // under.
    static std::int32_t RefCount(const std::string& path, float scale = 1)
    {
        return spine::SkeletonDataCache::getInstance().getRefCount(path, scale);
    }
    // The full path in the scratch folder, which is the key the texture cache uses for page
    // images.
    std::string Path(const std::string& name) const { return Folder() + "/" + name; }

    // Holds one reference to an engine object and gives it back when it goes.
    struct Releaser
    {
        // Gives back the single reference that Take added.
        void operator()(cocos2d::Ref* object) const { object->release(); }
    };
    template <class T>
    using Held = std::unique_ptr<T, Releaser>;

    // Takes an autoreleased object over: it lives exactly as long as the result.
    template <class T>
    static Held<T> Take(T* object)
    {
        // Retaining before clearing the pool means the pool's own release leaves this retain as
        // the only reference; a null object passes through as an empty Held.
        if (object)
            object->retain();
        cocos2d::AutoreleasePool::getInstance()->clear();
        return Held<T>(object);
    }

    // Messages from DebugCompError events, in arrival order, for tests to check the count and text
    // of reported failures.
    std::vector<std::string> errors;

private:
    // Kept so the destructor can remove this fixture's handler.
    cocos2d::EventListenerCustom* m_listener = nullptr;
};
