/*
 * Drives the efk effect manager and emitter through their Lua bindings inside a running cocos2d
 * scene. It checks instance counts, playback timing, looping, enabling, stopping, drawing, camera
 * matrices, failed loads and teardown. The fixture builds a 1400 × 640 view, a scene holding a
 * node published to Lua as parent, and three effect files. Tests create the manager as the Lua
 * global m and the emitter as e, then reach the native objects through M() and E(). Run returns an
 * empty string on success and the error text otherwise. Advance moves time forward, while Draw
 * renders one frame without it.
 */
#include "MediaFixture.h"

#include "efk/EffectEmitter.h"
#include "efk/EffectManager.h"

#include "cocos2d/Camera.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Renderer.h"
#include "cocos2d/Scene.h"
#include "cocos2d/lua/LuaBindingSupport.h"
#include "cocos2d/lua/ToluaFix.h"
#include "effekseer/Kit.h"

#include <string>
#include <vector>

namespace
{
// An effect of 60 frames, one of 10 frames that takes 3 instances, and one
// whose plays go on 20 frames after their root stops.
const char* const Spark = "velmora-effect 1\nframes 60\n";
const char* const Burst = "velmora-effect 1\nframes 10\ninstances 3\n";
const char* const Trail = "velmora-effect 1\nframes 100\ntail 20\n";

// A running scene with the node "parent" in it, effect files, and a 1400 × 640 window.
class EffectsTest : public MediaTest
{
protected:
    // Sets the view on the director, runs the scene and does one mainLoop pass, so the scene is
    // running before any test adds to parent.
    EffectsTest()
    {
        auto* view = cocos2d::GLViewImpl::create("effects");
        view->setDesignResolutionSize(1400, 640, cocos2d::ResolutionPolicy::SHOW_ALL);
        director->setOpenGLView(view);
        scene = cocos2d::Scene::create();
        parent = cocos2d::Node::create();
        scene->addChild(parent);
        director->runWithScene(scene);
        director->mainLoop();
        // Publishes the native node to Lua as the global parent, which every script uses.
        cocos2d::toluafixPushObject(L, parent, "cc.Node");
        lua_setglobal(L, "parent");
        WriteFile("spark.efk", Spark);
        WriteFile("burst.efk", Burst);
        WriteFile("trail.efk", Trail);
    }

    // Clears the Lua globals and forces a full collection, so Lua drops its references to the
    // manager, emitter and node before the fixture ends.
    ~EffectsTest() override
    {
        Run("parent = nil m = nil e = nil");
        lua_gc(L, LUA_GCCOLLECT, 0);
    }

    // Reads a Lua global as a native T. The value is popped afterwards, so repeated calls leave
    // the Lua stack as it was.
    template <class T>
    T* Global(const char* name, const char* type)
    {
        lua_getglobal(L, name);
        T* object = cocos2d::toNative<T>(L, -1, type);
        lua_pop(L, 1);
        return object;
    }

    efk::EffectManager* M() { return Global<efk::EffectManager>("m", "efk.EffectManager"); }
    efk::EffectEmitter* E() { return Global<efk::EffectEmitter>("e", "efk.EffectEmitter"); }

    // Looks up the emitter's current handle in the internal manager; null means no instance is
    // running for it.
    const Effekseer::InstanceState* Play() { return M()->getInternalManager()->GetInstance(E()->getHandle()); }

    bool EmitterIsChild() const
    {
        for (cocos2d::Node* child : parent->getChildren())
            if (dynamic_cast<efk::EffectEmitter*>(child))
                return true;
        return false;
    }

    // Draws one frame without letting time pass.
    void Draw()
    {
        // Clears, visits and renders by hand instead of running the director's loop, so no update
        // happens and time stays put.
        cocos2d::Renderer* renderer = director->getRenderer();
        renderer->clear();
        scene->visit(renderer, cocos2d::Mat4(), 0);
        renderer->render();
    }

    cocos2d::Scene* scene;
    cocos2d::Node* parent;
};

TEST_F(EffectsTest, CreateTakesTheInstanceCountOnlyFromAPositiveNumber)
{
    struct Case
    {
        const char* call;
        const char* rest;
    };
    // A missing, string, zero or negative count falls back to 4000; only a positive number is
    // used. The colon form and createWithPriority give the same results.
    for (const Case& c : std::vector<Case>{{"efk.EffectManager.create(parent)", "4000"},
             {"efk.EffectManager.create(parent, '100')", "4000"}, {"efk.EffectManager.create(parent, 0)", "4000"},
             {"efk.EffectManager.create(parent, -5)", "4000"}, {"efk.EffectManager.create(parent, 100)", "100"},
             {"efk.EffectManager:create(parent, 100)", "100"},
             {"efk.EffectManager.createWithPriority(parent, 3, 100)", "100"},
             {"efk.EffectManager.createWithPriority(parent, -1)", "4000"}})
    {
        ASSERT_EQ("", Run(std::string("m = ") + c.call)) << c.call;
        EXPECT_EQ(c.rest, Eval("m:getRestInstancesCount()")) << c.call;
        EXPECT_EQ(parent, M()->getParent()) << c.call;
        // Detached so that each case's manager starts from a parent without the previous one.
        M()->removeFromParent();
    }
    // No parent, a number as parent, or 2000000 instances give nil instead of a manager.
    for (const char* refused : {"efk.EffectManager.create()", "efk.EffectManager.create(nil, 10)",
             "efk.EffectManager.create(42, 10)", "efk.EffectManager.create(parent, 2000000)"})
        EXPECT_EQ("nil", Eval(refused)) << refused;
}

TEST_F(EffectsTest, AnEmitterPlaysOnEnterFollowsItsNodeAndLeavesOnceItsPlayHasEnded)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)\n"
                      "e = m:createEffekseer('spark.efk')\n"
                      "e:setPosition(10, 20, 5)\n"
                      "e:setParent(parent)"));
    // Once parented, the emitter is already playing and holds one of the 100 instances.
    ASSERT_NE(nullptr, Play());
    EXPECT_EQ("99", Eval("m:getRestInstancesCount()"));
    // The play follows its node: moving parent to x 100 shifts the play's translation to 10 + 100
    // = 110.
    parent->setPosition3D({100, 0, 0});

    Advance(0.5f); // 30 frames at 60 a second
    ASSERT_NE(nullptr, Play());
    EXPECT_FLOAT_EQ(30, Play()->frame);
    EXPECT_FLOAT_EQ(110, Play()->matrix.Value[3][0]);
    EXPECT_FLOAT_EQ(20, Play()->matrix.Value[3][1]);
    EXPECT_FLOAT_EQ(5, Play()->matrix.Value[3][2]);
    EXPECT_FLOAT_EQ(0.5f, M()->getTime());
    EXPECT_FLOAT_EQ(0.5f, M()->getInternalRenderer()->GetTime());

    // The second half second brings the 60-frame play to its end. The emitter removes itself and
    // its instance is returned.
    Advance(0.5f);
    EXPECT_FALSE(EmitterIsChild());
    EXPECT_EQ("100", Eval("m:getRestInstancesCount()"));
}

TEST_F(EffectsTest, TheTargetRateScalesTheFrameAdvance)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)\n"
                      "m:setTargetFPS(30)\n"
                      "e = m:createEffekseer('spark.efk')\n"
                      "e:setParent(parent)"));
    Advance(0.5f);
    ASSERT_NE(nullptr, Play());
    // At a 30-frame target, half a second advances 15 frames instead of 30.
    EXPECT_FLOAT_EQ(15, Play()->frame);
}

TEST_F(EffectsTest, ALoopingEmitterRestartsAtFrameZeroAndAKeptOneStaysWithoutDrawing)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)\n"
                      "e = m:createEffekseer('burst.efk')\n"
                      "e:setIsLooping(true)\n"
                      "e:setParent(parent)"));
    const Effekseer::Handle first = E()->getHandle();
    // Ten frames end the burst. Looping starts a new play with a new handle at frame 0, again
    // taking 3 instances.
    Advance(10.0f / 60);
    EXPECT_NE(first, E()->getHandle());
    ASSERT_NE(nullptr, Play());
    EXPECT_FLOAT_EQ(0, Play()->frame);
    EXPECT_TRUE(EmitterIsChild());
    EXPECT_EQ("97", Eval("m:getRestInstancesCount()"));

    // With looping off and remove on stop off, the play is gone after 11 more frames but the
    // emitter stays under parent, and drawing it yields no batch.
    ASSERT_EQ("", Run("e:setIsLooping(false) e:setRemoveOnStop(false)"));
    Advance(10.0f / 60);
    Advance(1.0f / 60);
    EXPECT_EQ(nullptr, Play());
    EXPECT_TRUE(EmitterIsChild());
    Draw();
    EXPECT_EQ(0u, director->getRenderer()->getDrawnBatches());
}

TEST_F(EffectsTest, DisablingStopsEverythingAndOnlyForcedEmittersPlayUntilEnabledAgain)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)\n"
                      "e = m:createEffekseer('spark.efk') e:setRemoveOnStop(false) e:setParent(parent)\n"
                      "m:setEnable(false)"));
    // Disabling the manager stops the running play and returns its instance.
    EXPECT_EQ(nullptr, Play());
    EXPECT_EQ("100", Eval("m:getRestInstancesCount()"));

    ASSERT_EQ("", Run("e:gotoFrameAndPlay(0)"));
    EXPECT_NE(nullptr, Play()) << "force show is on by default";

    ASSERT_EQ("", Run("e:setIsForceShow(false) e:gotoFrameAndPlay(0)"));
    // A refused play leaves handle -1, yet isPlayed reports true.
    EXPECT_EQ(-1, E()->getHandle());
    EXPECT_TRUE(E()->isPlayed());

    ASSERT_EQ("", Run("m:setEnable(true) e:gotoFrameAndPlay(0)"));
    EXPECT_NE(nullptr, Play());

    // Refused with remove on stop: the emitter leaves at its next update.
    ASSERT_EQ("", Run("m:setEnable(false) e:setRemoveOnStop(true) e:gotoFrameAndPlay(0)"));
    Advance(1.0f / 60);
    EXPECT_FALSE(EmitterIsChild());
}

TEST_F(EffectsTest, GotoFrameAndPlayRestartsFromTheFrameAtTheCurrentSpeed)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)\n"
                      "e = m:createEffekseer('spark.efk') e:setParent(parent)\n"
                      "e:setSpeed(2)"));
    const Effekseer::Handle first = E()->getHandle();
    EXPECT_FLOAT_EQ(2, Play()->speed);
    ASSERT_EQ("", Run("e:gotoFrameAndPlay(30)"));
    // The old play is removed rather than reused; the new play keeps speed 2.
    EXPECT_FALSE(M()->getInternalManager()->Exists(first));
    ASSERT_NE(nullptr, Play());
    EXPECT_FLOAT_EQ(30, Play()->frame);
    EXPECT_FLOAT_EQ(2, Play()->speed);
    EXPECT_EQ("99", Eval("m:getRestInstancesCount()"));
    Advance(0.1f); // 6 frames at twice the speed
    // 30 + 6 × 2 = 42.
    EXPECT_FLOAT_EQ(42, Play()->frame);
}

TEST_F(EffectsTest, StopEndsThePlayAtOnceAndStopRootLetsItsTailFinish)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)\n"
                      "e = m:createEffekseer('trail.efk') e:setRemoveOnStop(false) e:setParent(parent)\n"
                      "e:stopRoot()"));
    // stopRoot lets the 20-frame tail finish: the play is still there at 19 frames and gone at 20.
    Advance(19.0f / 60);
    EXPECT_NE(nullptr, Play());
    Advance(1.0f / 60);
    EXPECT_EQ(nullptr, Play());

    // stop and stopAllEffects each end the play at once, and all 100 instances are free again.
    ASSERT_EQ("", Run("e:gotoFrameAndPlay(0) e:stop()"));
    EXPECT_EQ(nullptr, Play());
    ASSERT_EQ("", Run("e:gotoFrameAndPlay(0) m:stopAllEffects()"));
    EXPECT_EQ(nullptr, Play());
    EXPECT_EQ("100", Eval("m:getRestInstancesCount()"));
}

TEST_F(EffectsTest, APlayIsDrawnEachFrameLeavingOpenGLAsFoundAndTheBackBufferIsCopiedOnce)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)\n"
                      "e = m:createEffekseer('burst.efk') e:setParent(parent)"));
    // Program 9 and texture 4 are bound first, so the zero checks after the draw show the draw
    // changed them.
    cocos2d::GL::useProgram(9);
    cocos2d::GL::bindTexture2D(4);

    Draw();
    // Five node renderers, each a call of four vertices per instance.
    EXPECT_EQ(5u, director->getRenderer()->getDrawnBatches());
    // 5 renderers × 4 vertices × 3 burst instances = 60 vertices.
    EXPECT_EQ(5u * 4 * 3, director->getRenderer()->getDrawnVertices());
    // The internal renderer counts no draw calls; the drawing shows up on the cocos2d renderer
    // instead.
    EXPECT_EQ(0, M()->getInternalRenderer()->GetDrawCallCount());
    EXPECT_EQ(1u, gl::CurrentState().frameBufferCopies);
    EXPECT_TRUE(M()->isDistortionCaptured());
    // The engine's cache now holds nothing bound, and so does OpenGL.
    EXPECT_EQ(0u, gl::CurrentState().program);
    EXPECT_EQ(0u, gl::CurrentState().texture2D);
    EXPECT_EQ(0u, gl::CurrentState().vertexArray);
    EXPECT_EQ(0u, gl::CurrentState().enabledAttribs);

    // A second frame draws again, but the back buffer copy count stays at 1.
    Draw();
    EXPECT_EQ(5u, director->getRenderer()->getDrawnBatches());
    EXPECT_EQ(1u, gl::CurrentState().frameBufferCopies);
}

TEST_F(EffectsTest, TheCameraGivesTheRendererItsMatricesUntilTheDrawThatUsesThem)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)"));
    // Kept so it can be written back over the camera later.
    const Effekseer::Matrix44 initialCamera = M()->getInternalRenderer()->GetCameraMatrix();
    // The default eye looks down at the middle of the 1400 × 640 window from 200 above.
    EXPECT_FLOAT_EQ(-700, initialCamera.Values[3][0]);
    EXPECT_FLOAT_EQ(-320, initialCamera.Values[3][1]);
    EXPECT_FLOAT_EQ(-200, initialCamera.Values[3][2]);

    auto* camera = cocos2d::Camera::create();
    camera->setViewMatrix(cocos2d::Mat4::translation({1, 2, 3}));
    camera->setProjectionMatrix(cocos2d::Mat4::rotationZ(90));
    cocos2d::toluafixPushObject(L, camera, "cc.Camera");
    lua_setglobal(L, "camera");
    // setCamera(nil) after a camera leaves that camera's matrices in the renderer.
    ASSERT_EQ("", Run("m:setCamera(camera) m:setCamera(nil) camera = nil"));
    const Effekseer::Matrix44 view = M()->getInternalRenderer()->GetCameraMatrix();
    EXPECT_FLOAT_EQ(1, view.Values[3][0]);
    EXPECT_FLOAT_EQ(3, view.Values[3][2]);
    // rotationZ(90) puts 1 at [0][1] of the projection, checked within float error.
    EXPECT_NEAR(1, M()->getInternalRenderer()->GetProjectionMatrix().Values[0][1], 1e-6);

    // A draw queued under one camera renders under it even if the camera changes before rendering.
    ASSERT_EQ("", Run("e = m:createEffekseer('spark.efk') e:setParent(parent)"));
    cocos2d::Renderer* renderer = director->getRenderer();
    renderer->clear();
    scene->visit(renderer, cocos2d::Mat4(), 0);
    // Overwriting the camera between visit and render does not stick: rendering brings back the
    // view from visit time, with x translation 1.
    M()->getInternalRenderer()->SetCameraMatrix(initialCamera);
    renderer->render();
    EXPECT_FLOAT_EQ(1, M()->getInternalRenderer()->GetCameraMatrix().Values[3][0]);
}

TEST_F(EffectsTest, AnEffectThatDoesNotLoadGivesAnEmitterThatNeverPlaysNorLeaves)
{
    // A frame count that is not a number.
    WriteFile("broken.efk", "velmora-effect 1\nframes lots\n");
    // A missing file, the broken file, and a name of 305 characters.
    for (const std::string& path :
        {std::string("missing.efk"), std::string("broken.efk"), std::string(301, 'a') + ".efk"})
    {
        ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)\n"
                          "e = m:createEffekseer('" +
                          path + "') e:setParent(parent)"));
        Advance(1.0f);
        EXPECT_EQ(-1, E()->getHandle()) << path;
        EXPECT_FALSE(E()->isPlayed()) << path;
        EXPECT_TRUE(EmitterIsChild()) << path;
        EXPECT_EQ("100", Eval("m:getRestInstancesCount()")) << path;
        // Cleared so that each path starts with no emitter under parent.
        parent->removeAllChildren();
    }
}

TEST_F(EffectsTest, ObjectsMadeByCallingTheClassesAreHarmless)
{
    // Objects made by calling the classes directly: a manager with no parent reports 0 free
    // instances, and every call here on it and on unattached emitters runs without a Lua error.
    ASSERT_EQ("", Run("local own = efk.EffectManager()\n"
                      "own:setEnable(false) own:setEnable(true) own:stopAllEffects() own:setTargetFPS(30)\n"
                      "own:setCamera(nil)\n"
                      "rest = own:getRestInstancesCount()\n"
                      "local orphan = efk.EffectEmitter()\n"
                      "orphan:setParent(parent) orphan:gotoFrameAndPlay(3) orphan:stop() orphan:stopRoot()\n"
                      "orphan:setSpeed(2) orphan:setPosition(1, 2, 3) orphan:setRotation(0, 0, 90)\n"
                      "local child = efk.EffectEmitter(own)\n"
                      "child:gotoFrameAndPlay(0)\n"
                      "fromOwn = own:createEffekseer('spark.efk')\n"
                      "fromOwn:setParent(parent)"));
    EXPECT_EQ("0", Eval("rest"));
    Advance(0.5f);
    Draw();
    // Dropping the only Lua reference to a parented emitter and collecting must leave later
    // updates and the main loop working.
    ASSERT_EQ("", Run("fromOwn = nil collectgarbage('collect')"));
    Advance(0.5f);
    parent->removeAllChildren();
    director->mainLoop();
    // A wrong object or argument is a Lua error.
    for (const char* wrong : {"efk.EffectManager.getRestInstancesCount(parent)", "efk.EffectEmitter.stop({})",
             "efk.EffectManager().setTargetFPS(efk.EffectManager(), 'fast')",
             "efk.EffectEmitter():setPosition(1, 'up', 3)"})
        EXPECT_NE("", Run(wrong)) << wrong;
}

TEST_F(EffectsTest, AManagerThatGoesReleasesItsRuntimeAndRegistration)
{
    ASSERT_EQ("", Run("m = efk.EffectManager.create(parent, 100)"));
    Effekseer::Manager* runtime = M()->getInternalManager();
    ASSERT_TRUE(efk::EffectRegistry::exists());
    efk::EffectRegistry* registry = efk::EffectRegistry::getInstance();
    EXPECT_TRUE(registry->isRegistered(runtime));
    EXPECT_EQ(2u, gl::CurrentState().liveTextures) << "the renderer's and the distortion copy's";
    // Dropping the global, emptying parent and draining the autorelease pool destroys the manager,
    // which unregisters its runtime and frees both textures.
    ASSERT_EQ("", Run("m = nil"));
    parent->removeAllChildren();
    cocos2d::AutoreleasePool::getInstance()->clear();
    EXPECT_FALSE(registry->isRegistered(runtime));
    EXPECT_EQ(0u, registry->getManagerCount());
    EXPECT_EQ(0u, gl::CurrentState().liveTextures);
    // This release makes exists() false, destroying the registry singleton.
    registry->release();
    EXPECT_FALSE(efk::EffectRegistry::exists());
}
}
