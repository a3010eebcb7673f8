#include "EngineFrames.h"

#include "cocos2d/EventDispatcher.h"
#include "cocos2d/GLStateCache.h"
#include "cocos2d/Renderer.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"
#include "gl/GL.h"

#include <string>
#include <vector>

namespace
{
using namespace cocos2d;

// A node that logs its updates and draws, and queues one command a draw.
class LoggingNode : public Node
{
public:
    static LoggingNode* create(std::vector<std::string>* log, std::string name, float globalZ = 0)
    {
        auto* node = new LoggingNode(log, std::move(name));
        node->setGlobalZOrder(globalZ);
        node->autorelease();
        return node;
    }

    void update(float) override { m_log->push_back("update " + m_tag); }

    void draw(Renderer* renderer, const Mat4&, std::uint32_t) override
    {
        m_log->push_back("draw " + m_tag);
        m_command.init(getGlobalZOrder());
        m_command.func = [this] { m_log->push_back("render " + m_tag); };
        renderer->addCommand(&m_command);
    }

private:
    LoggingNode(std::vector<std::string>* log, std::string tag) : m_log(log), m_tag(std::move(tag)) {}
    std::vector<std::string>* m_log;
    std::string m_tag;
    CustomCommand m_command;
};

TEST_F(DirectorTest, FrameUpdatesByPriorityThenDrawsParentsFirstAndRendersByGlobalOrderBeforeTheAfterDrawEvent)
{
    std::vector<std::string> log;
    auto* scene = Scene::create();
    auto* back = LoggingNode::create(&log, "back", -1);
    auto* front = LoggingNode::create(&log, "front", 1);
    auto* child = LoggingNode::create(&log, "child", 0);
    scene->addChild(front);
    scene->addChild(back);
    front->addChild(child);
    director->runWithScene(scene);
    front->scheduleUpdateWithPriority(5);
    child->scheduleUpdate();
    back->scheduleUpdateWithPriority(-3);
    director->getScheduler()->schedule([&](float) { log.push_back("function"); }, &log, 0, false, "f");
    auto* listener = director->getEventDispatcher()->addCustomEventListener(
        Director::EVENT_AFTER_DRAW, [&](EventCustom*) { log.push_back("after draw"); });

    director->mainLoop();

    EXPECT_EQ((std::vector<std::string>{"update back", "update child", "update front", "function", "draw front",
                  "draw child", "draw back", "render back", "render child", "render front", "after draw"}),
        log);
    director->getEventDispatcher()->removeEventListener(listener);
}

TEST_F(DirectorTest, NodeUpdateEndsWithTheNodeAndIsScheduledOnce)
{
    std::vector<std::string> log;
    auto* node = LoggingNode::create(&log, "n");
    node->retain();
    node->scheduleUpdate();
    node->scheduleUpdateWithPriority(-10);
    director->mainLoop();
    EXPECT_EQ(std::vector<std::string>{"update n"}, log);
    node->release();
    EXPECT_FALSE(director->getScheduler()->isScheduledUpdate(node));
    director->mainLoop(); // nothing calls into the gone node
    EXPECT_EQ(1u, log.size());
}

TEST(NodeTest, WorldTransformComposesTheAncestorsPlacements)
{
    auto* parent = Node::create();
    auto* child = Node::create();
    parent->addChild(child);
    parent->setPosition3D({100, 50, 0});
    parent->setRotation3D({0, 0, 90});
    child->setPosition3D({10, 0, 2});

    // The child's origin: 10 along the parent's x axis, which points up.
    Vec3 origin = child->getNodeToWorldTransform().transformPoint({0, 0, 0});
    EXPECT_NEAR(100, origin.x, 1e-4);
    EXPECT_NEAR(60, origin.y, 1e-4);
    EXPECT_NEAR(2, origin.z, 1e-4);
    Vec3 tipX = child->getNodeToWorldTransform().transformPoint({1, 0, 0});
    EXPECT_NEAR(100, tipX.x, 1e-4);
    EXPECT_NEAR(61, tipX.y, 1e-4);
    AutoreleasePool::getInstance()->clear();
}

TEST(Texture2DTest, DataIsTakenOnlyInWholeAndUpdatedOnlyInsideTheTexture)
{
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
        EXPECT_EQ(c.accepted ? pixels.size() : 0u, texture->getPixels().size()) << c.what;
        texture->release();
    }

    auto* texture = new Texture2D();
    ASSERT_TRUE(texture->initWithData(pixels.data(), pixels.size(), Texture2D::PixelFormat::RGBA8888, 2, 3, {2, 3}));
    const unsigned char red[4] = {255, 0, 0, 255};
    EXPECT_TRUE(texture->updateWithData(red, 1, 2, 1, 1));
    EXPECT_EQ(255, texture->getPixels()[(2 * 2 + 1) * 4]);
    EXPECT_EQ(7, texture->getPixels()[(2 * 2 + 0) * 4]);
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
    EXPECT_EQ(2u, texture->getReferenceCount());
    AutoreleasePool::getInstance()->clear();
    EXPECT_EQ(1u, texture->getReferenceCount());
    texture->release();
}

TEST(GLStateCacheTest, OnlyChangesReachOpenGLAndInvalidatingResynchronises)
{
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

    glUseProgram(11); // behind the cache's back
    GL::useProgram(4);
    EXPECT_EQ(11u, gl::CurrentState().program);
    GL::invalidateStateCache();
    GL::useProgram(4);
    EXPECT_EQ(4u, gl::CurrentState().program);

    GL::enableVertexAttribs(0b010);
    EXPECT_EQ(0b010u, gl::CurrentState().enabledAttribs);
    gl::ResetState();
    GL::invalidateStateCache();
}
}

namespace
{
TEST_F(DirectorTest, AHiddenNodeAndItsChildrenAreNotDrawn)
{
    std::vector<std::string> log;
    auto* scene = Scene::create();
    auto* parent = LoggingNode::create(&log, "parent");
    auto* child = LoggingNode::create(&log, "child");
    auto* sibling = LoggingNode::create(&log, "sibling");
    scene->addChild(parent);
    scene->addChild(sibling);
    parent->addChild(child);
    director->runWithScene(scene);

    parent->setVisible(false);
    director->mainLoop();
    EXPECT_EQ((std::vector<std::string>{"draw sibling", "render sibling"}), log);

    log.clear();
    parent->setVisible(true);
    director->mainLoop();
    EXPECT_EQ((std::vector<std::string>{
                  "draw parent", "draw child", "draw sibling", "render parent", "render child", "render sibling"}),
        log);
}
}
