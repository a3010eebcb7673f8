/*
 * Exercises the effect runtime: parsing of the line-based effect text, the Manager's fixed pool of
 * instances with playback, stopping and dynamic inputs, and drawing through the GL renderer
 * checked against the gl test state. Load passes a string's bytes with their explicit length, so
 * an embedded NUL reaches the parser. Manager tests advance time by calling Update with frame
 * counts, then query whether a handle still exists and what frame its instance is on.
 */
#include "effekseer/Runtime.h"
#include "effekseer/RendererGL.h"

#include "gl/GL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Effekseer;

EffectRef Load(const std::string& text)
{
    // text.size() is passed rather than relying on a terminator, so the case with a NUL inside a
    // value is seen whole.
    return Effect::Load(text.data(), text.size(), 1.0f);
}

TEST(EffectFileTest, OnlyWellFormedFilesLoad)
{
    struct Case
    {
        std::string text;
        bool loads;
        // Expected getters for files that load; the first case shows instances defaults to 1 and
        // tail to 0 when absent.
        int frames, instances, tail;
    };
    // The table fixes the rules: the header line comes first with version 1; CRLF, blank lines and
    // a missing final newline are accepted; frames is required and positive; values must be digits
    // only and fit in range; instances must be positive; unknown keys, keys without a value and a
    // NUL byte are rejected.
    for (const Case& c : std::vector<Case>{
             {"velmora-effect 1\nframes 60\n", true, 60, 1, 0},
             {"velmora-effect 1\r\n\r\nframes 5\r\ninstances 7\r\ntail 2\r\n", true, 5, 7, 2},
             {"velmora-effect 1\nframes 60", true, 60, 1, 0},
             {"", false, 0, 0, 0},
             {"velmora-effect 2\nframes 60\n", false, 0, 0, 0},
             {"frames 60\n", false, 0, 0, 0},
             {"velmora-effect 1\ninstances 2\n", false, 0, 0, 0},
             {"velmora-effect 1\nframes 0\n", false, 0, 0, 0},
             {"velmora-effect 1\nframes 60x\n", false, 0, 0, 0},
             {"velmora-effect 1\nframes 99999999999\n", false, 0, 0, 0},
             {"velmora-effect 1\nframes 60\ninstances 0\n", false, 0, 0, 0},
             {"velmora-effect 1\nframes 60\ncolour 3\n", false, 0, 0, 0},
             {"velmora-effect 1\nframes\n", false, 0, 0, 0},
             {std::string("velmora-effect 1\nframes 6\0\n", 28), false, 0, 0, 0},
         })
    {
        EffectRef effect = Load(c.text);
        // ASSERT stops the test before a null effect could be used, and the streamed text shows
        // which case failed.
        ASSERT_EQ(c.loads, effect != nullptr) << c.text;
        if (!effect)
            continue;
        EXPECT_EQ(c.frames, effect->GetFrameCount());
        EXPECT_EQ(c.instances, effect->GetInstanceCount());
        EXPECT_EQ(c.tail, effect->GetTailFrames());
    }
    // A null data pointer with a nonzero size yields null rather than a read.
    EXPECT_EQ(nullptr, Effect::Load(nullptr, 10, 1.0f));
}

TEST(ManagerTest, PlaysTakeInstancesFromTheFixedPoolUntilTheyEnd)
{
    // The pool size must lie between 1 and MaxInstancesLimit inclusive.
    EXPECT_EQ(nullptr, Manager::Create(0));
    EXPECT_EQ(nullptr, Manager::Create(Manager::MaxInstancesLimit + 1));
    auto manager = Manager::Create(5);
    EffectRef three = Load("velmora-effect 1\nframes 10\ninstances 3\n");
    // Three instances take three of the five slots, so a second play of the same effect, needing
    // three, gets -1.
    Handle first = manager->Play(three, 0, 0, 0, 0);
    EXPECT_EQ(2, manager->GetRestInstancesCount());
    EXPECT_EQ(-1, manager->Play(three, 0, 0, 0, 0)) << "only two left";
    EXPECT_EQ(-1, manager->Play(nullptr, 0, 0, 0, 0));

    // At half speed, 19 frames bring the instance to frame 9.5, below its 10 frames; one more
    // frame reaches 10.0, ending the play and returning all three slots.
    manager->SetSpeed(first, 0.5f);
    manager->Update(19);
    EXPECT_TRUE(manager->Exists(first));
    EXPECT_FLOAT_EQ(9.5f, manager->GetInstance(first)->frame);
    manager->Update(1);
    EXPECT_FALSE(manager->Exists(first));
    EXPECT_EQ(5, manager->GetRestInstancesCount());

    Handle second = manager->Play(three, 0, 0, 0, 0);
    EXPECT_NE(first, second) << "handles are not reused";
    // Stopping an ended handle or -1 must do nothing.
    manager->StopEffect(first); // harmless
    manager->StopEffect(-1);
    // Index 4 lies outside the four inputs and is ignored; index 3 is the last one.
    manager->SetDynamicInput(second, 4, 1.0f);
    manager->SetDynamicInput(second, 3, 2.0f);
    EXPECT_EQ((std::array<float, 4>{0, 0, 0, 2.0f}), manager->GetInstance(second)->dynamicInputs);
}

TEST(ManagerTest, StoppingTheRootEndsThePlayAfterItsTail)
{
    auto manager = Manager::Create(10);
    struct Case
    {
        const char* effect;
        // before is how many frames play before the stop, endsAfter how many frames later the play
        // is gone.
        float before, stopAt;
        float endsAfter;
    };
    // Traces: with tail 20, a stop at frame 10 ends 20 frames later; with no tail the next update
    // ends it; a stop at frame 90 ends at frame 100, after 10, so the tail never runs past the
    // frame count.
    for (const Case& c : std::vector<Case>{{"velmora-effect 1\nframes 100\ntail 20\n", 10, 10, 20},
             {"velmora-effect 1\nframes 100\n", 10, 10, 0}, {"velmora-effect 1\nframes 100\ntail 20\n", 90, 90, 10}})
    {
        Handle handle = manager->Play(Load(c.effect), 0, 0, 0, 0);
        manager->Update(c.before);
        manager->StopRoot(handle);
        manager->StopRoot(handle); // a second stop changes nothing
        // When the play should last more than one frame, it is checked to be alive one frame
        // before its end.
        if (c.endsAfter > 1)
        {
            manager->Update(c.endsAfter - 1);
            EXPECT_TRUE(manager->Exists(handle)) << c.effect << " " << c.before;
        }
        manager->Update(1);
        EXPECT_FALSE(manager->Exists(handle)) << c.effect << " " << c.before;
    }
}

TEST(RendererTest, DrawsOnlyWhileRenderingAndOnlyTheMaskedLayerAndRestoresOpenGL)
{
    // Reset at both ends so GL state neither comes from nor leaks into other tests.
    gl::ResetState();
    {
        auto renderer = EffekseerRendererGL::Renderer::Create(100);
        auto manager = Manager::Create(10);
        manager->SetSpriteRenderer(renderer->CreateSpriteRenderer());
        Handle handle = manager->Play(Load("velmora-effect 1\nframes 10\ninstances 2\n"), 0, 0, 0, 0);
        DrawParameter layerOne;
        layerOne.layerMask = 1;

        manager->DrawHandle(handle, layerOne);
        // Drawing outside BeginRendering and EndRendering adds no draw call.
        EXPECT_EQ(0, renderer->GetDrawCallCount()) << "not rendering";

        // Program 3 is bound before BeginRendering so the restoration flag can be seen putting it
        // back.
        glUseProgram(3);
        renderer->SetRestorationOfStatesFlag(true);
        renderer->BeginRendering();
        manager->DrawHandle(handle, DrawParameter());
        // A default DrawParameter matches no layer, so nothing is drawn.
        EXPECT_EQ(0, renderer->GetDrawCallCount()) << "no layer";
        manager->DrawHandle(handle, layerOne);
        EXPECT_EQ(1, renderer->GetDrawCallCount());
        // The effect's two instances go out in a single draw call of 8 vertices.
        EXPECT_EQ(8, renderer->GetDrawVertexCount());
        EXPECT_EQ(EffekseerRendererGL::Renderer::Program, gl::CurrentState().program);
        renderer->EndRendering();
        // With restoration on, EndRendering rebinds the earlier program and disables every vertex
        // attribute array.
        EXPECT_EQ(3u, gl::CurrentState().program);
        EXPECT_EQ(0u, gl::CurrentState().enabledAttribs);

        renderer->SetRestorationOfStatesFlag(false);
        renderer->BeginRendering();
        renderer->EndRendering();
        EXPECT_EQ(EffekseerRendererGL::Renderer::Program, gl::CurrentState().program) << "left as drawn";
    }
    // Destroying the renderer and manager at the end of the block must free every texture they
    // made.
    EXPECT_EQ(0u, gl::CurrentState().liveTextures);
    gl::ResetState();
}
}
