/*
 * Checks, without running frames, pieces the drawing path relies on. Node transforms must compose
 * through ancestors. Texture2D must accept only whole, positive-sized data and in-bounds updates.
 * A Sprite must hold a reference to its texture. GL::* cache calls must reach the recorded GL
 * state from gl::CurrentState only when the value changes.
 */
#include "EngineFrames.h"

#include "cocos2d/GLStateCache.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"
#include "gl/GL.h"

#include <string>
#include <vector>

namespace
{
using namespace cocos2d;

TEST(NodeTest, WorldTransformComposesTheAncestorsPlacements)
{
    auto* parent = Node::create();
    auto* child = Node::create();
    parent->addChild(child);
    parent->setPosition3D({100, 50, 0});
    // A 90-degree turn about z points the parent's x axis up the world y axis.
    parent->setRotation3D({0, 0, 90});
    child->setPosition3D({10, 0, 2});

    // The child's origin: 10 along the parent's x axis, which points up.
    Vec3 origin = child->getNodeToWorldTransform().transformPoint({0, 0, 0});
    // The parent at (100, 50, 0) plus the child's 10 along the turned x axis gives (100, 60); z
    // adds 0 + 2.
    EXPECT_NEAR(100, origin.x, 1e-4);
    EXPECT_NEAR(60, origin.y, 1e-4);
    EXPECT_NEAR(2, origin.z, 1e-4);
    Vec3 tipX = child->getNodeToWorldTransform().transformPoint({1, 0, 0});
    // The child's unit x point lands one further up y, at (100, 61), which confirms the rotation
    // was applied.
    EXPECT_NEAR(100, tipX.x, 1e-4);
    EXPECT_NEAR(61, tipX.y, 1e-4);
    // Clears the autorelease pool, which holds the nodes created with create().
    AutoreleasePool::getInstance()->clear();
}

TEST(Texture2DTest, DataIsTakenOnlyInWholeAndUpdatedOnlyInsideTheTexture)
{
    // Two by three pixels at four bytes each make 24 bytes, all set to 7.
    std::vector<unsigned char> pixels(2 * 3 * 4, 7);
    struct Case
    {
        const char* what;
        std::size_t length;
        Texture2D::PixelFormat format;
        int width, height;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {"whole", pixels.size(), Texture2D::PixelFormat::RGBA8888, 2, 3, true},
             {"short buffer", pixels.size() - 1, Texture2D::PixelFormat::RGBA8888, 2, 3, false},
             {"zero side", pixels.size(), Texture2D::PixelFormat::RGBA8888, 0, 3, false},
             {"negative side", pixels.size(), Texture2D::PixelFormat::RGBA8888, 2, -3, false},
         })
    {
        auto* texture = new Texture2D();
        EXPECT_EQ(c.accepted, texture->initWithData(pixels.data(), c.length, c.format, c.width, c.height,
                                  Size{float(c.width), float(c.height)}))
            << c.what;
        // A rejected init keeps no pixel data at all.
        EXPECT_EQ(c.accepted ? pixels.size() : 0u, texture->getPixels().size()) << c.what;
        texture->release();
    }

    auto* texture = new Texture2D();
    ASSERT_TRUE(texture->initWithData(pixels.data(), pixels.size(), Texture2D::PixelFormat::RGBA8888, 2, 3, {2, 3}));
    const unsigned char red[4] = {255, 0, 0, 255};
    // Arguments are data, x, y, width, height. Pixel (1, 2) is index 2 * 2 + 1 = 5, at byte 20,
    // while its neighbour (0, 2) keeps its 7.
    EXPECT_TRUE(texture->updateWithData(red, 1, 2, 1, 1));
    EXPECT_EQ(255, texture->getPixels()[(2 * 2 + 1) * 4]);
    EXPECT_EQ(7, texture->getPixels()[(2 * 2 + 0) * 4]);
    // x = 2 is past the width of 2, y = 3 is past the height of 3, and x = -1 is negative; each
    // update is refused.
    EXPECT_FALSE(texture->updateWithData(red, 2, 0, 1, 1));
    EXPECT_FALSE(texture->updateWithData(red, 0, 3, 1, 1));
    EXPECT_FALSE(texture->updateWithData(red, -1, 0, 1, 1));
    texture->release();
}

TEST(SpriteTest, KeepsItsTextureAliveAndNeedsOne)
{
    EXPECT_EQ(nullptr, Sprite::createWithTexture(nullptr));
    auto* texture = new Texture2D();
    auto* sprite = Sprite::createWithTexture(texture);
    ASSERT_NE(nullptr, sprite);
    // Two references: the one from new and the sprite's own. Clearing the pool frees the sprite,
    // which drops the count to 1.
    EXPECT_EQ(2u, texture->getReferenceCount());
    AutoreleasePool::getInstance()->clear();
    EXPECT_EQ(1u, texture->getReferenceCount());
    texture->release();
}

TEST(GLStateCacheTest, OnlyChangesReachOpenGLAndInvalidatingResynchronises)
{
    // Resets the recorded GL state and the cache together, so both start from the same values.
    gl::ResetState();
    GL::invalidateStateCache();
    GL::useProgram(4);
    GL::enableVertexAttribs(0b101);
    GL::bindTexture2D(9);
    GL::bindVAO(2);
    EXPECT_EQ(4u, gl::CurrentState().program);
    EXPECT_EQ(0b101u, gl::CurrentState().enabledAttribs);
    EXPECT_EQ(9u, gl::CurrentState().texture2D);
    EXPECT_EQ(2u, gl::CurrentState().vertexArray);

    // This call bypasses the cache, so the cache still believes 4 is bound and the next
    // GL::useProgram(4) sends nothing.
    glUseProgram(11); // behind the cache's back
    GL::useProgram(4);
    EXPECT_EQ(11u, gl::CurrentState().program);
    GL::invalidateStateCache();
    GL::useProgram(4);
    EXPECT_EQ(4u, gl::CurrentState().program);

    // The mask replaces the enabled set as a whole, so moving from 0b101 to 0b010 turns attribs 0
    // and 2 off.
    GL::enableVertexAttribs(0b010);
    EXPECT_EQ(0b010u, gl::CurrentState().enabledAttribs);
    // Leaves GL and the cache reset for whichever test runs next in this process.
    gl::ResetState();
    GL::invalidateStateCache();
}
}
