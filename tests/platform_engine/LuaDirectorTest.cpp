#include "EngineFrames.h"
#include "LuaEngineFixture.h"

#include "cocos2d/Image.h"
#include "cocos2d/RenderTexture.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"
#include "os/DebugOutput.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace
{
using namespace cocos2d;

using Pixel = std::array<unsigned char, 4>;
constexpr Pixel Black{0, 0, 0, 255};
constexpr Pixel Red{255, 0, 0, 255};
constexpr Pixel Blue{0, 0, 255, 255};
constexpr Pixel Green{0, 255, 0, 255};

// A sprite over a texture of the given pixels (one row).
Sprite* RowSprite(const std::vector<Pixel>& row)
{
    std::vector<unsigned char> bytes;
    for (const Pixel& pixel : row)
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    auto* texture = new Texture2D();
    const int width = static_cast<int>(row.size());
    texture->initWithData(
        bytes.data(), bytes.size(), Texture2D::PixelFormat::RGBA8888, width, 1, Size{static_cast<float>(width), 1});
    Sprite* sprite = Sprite::createWithTexture(texture);
    texture->release();
    return sprite;
}

Pixel At(const Image& image, int x, int y)
{
    const auto* p = &image.getRGBA()[(static_cast<std::size_t>(y) * image.getWidth() + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Rows from the top, one letter a pixel: . black, R red, B blue, G green.
std::vector<std::string> Letters(const Image& image)
{
    std::vector<std::string> rows;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        std::string row;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const Pixel pixel = At(image, x, y);
            row += pixel == Black ? '.' : pixel == Red ? 'R' : pixel == Blue ? 'B' : pixel == Green ? 'G' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

class RenderTextureTest : public DirectorTest
{};

// What would be shown: each visible sprite placed by its position, anchor and
// the scales of its ancestors (y runs up), hidden branches left out, later
// sprites over earlier ones; the picture comes out with its rows from the top.
TEST_F(RenderTextureTest, DrawsTheVisibleSpritesWhereTheyWouldBeShown)
{
    Scene* scene = Scene::create();
    Sprite* wide = RowSprite({Red, Blue});
    wide->setPosition(1, 1);
    wide->setScale(2);
    scene->addChild(wide);
    Sprite* dot = RowSprite({Green});
    dot->setAnchorPoint({0.5f, 0.5f});
    dot->setPosition(0.25f, 0.75f); // in the wide sprite's space: scaled by 2 and moved by (1, 1)
    wide->addChild(dot);
    Node* hidden = Node::create();
    hidden->setVisible(false);
    hidden->addChild(RowSprite({Green, Green, Green, Green, Green, Green}));
    scene->addChild(hidden);

    RenderTexture* picture = RenderTexture::create(6, 4, Texture2D::PixelFormat::RGBA8888);
    ASSERT_NE(picture, nullptr);
    picture->beginWithClear(0, 0, 0, 1);
    picture->drawNode(scene);
    picture->end();
    EXPECT_EQ(Letters(*picture->newImage()), (std::vector<std::string>{"......", "GGRBB.", "GGRBB.", "......"}));
    EXPECT_EQ(RenderTexture::create(0, 4, Texture2D::PixelFormat::RGBA8888), nullptr);
}

class ScreenCaptureLuaTest : public LuaEngineFixture
{
protected:
    // A scene of one red pixel row running, its first frame drawn.
    static void RunARedScene()
    {
        Scene* scene = Scene::create();
        scene->setContentSize({2, 2});
        scene->addChild(RowSprite({Red}));
        Director::getInstance()->runWithScene(scene);
        TestSupport::HeadlessEngine::Frames(1);
    }
};

// A script captures the running scene after the next frame into a PNG file
// in the writable folder, and ends the engine.
TEST_F(ScreenCaptureLuaTest, ScriptsCaptureTheRunningSceneIntoAPngAndEndTheDirector)
{
    FileUtils::getInstance()->setWritablePath(Folder() + "/");
    Scene* scene = Scene::create();
    scene->setContentSize({3, 2});
    Sprite* sprite = RowSprite({Blue});
    sprite->setScale(2);
    scene->addChild(sprite);
    Director::getInstance()->runWithScene(scene);
    TestSupport::HeadlessEngine::Frames(1);

    ASSERT_EQ(Run("director = cc.Director:getInstance()\n"
                  "scene = director:getRunningScene()\n"
                  "cc.utils:captureScreen(function(ok, path) captured = {ok, path} end, 'shots/screen.png')"),
        "");
    EXPECT_EQ(Eval("tolua.type(scene)"), "cc.Scene");
    EXPECT_EQ(Eval("captured"), "nil") << "written only after a frame is drawn";
    TestSupport::HeadlessEngine::Frames(1);
    EXPECT_EQ(Eval("captured[1]"), "false") << "the shots folder does not exist";

    ASSERT_EQ(Run("cc.utils:captureScreen(function(ok, path) captured = {ok, path} end, 'screen.png')"), "");
    TestSupport::HeadlessEngine::Frames(1);
    ASSERT_EQ(Eval("captured[1]"), "true");
    EXPECT_EQ(Eval("captured[2]"), Folder() + "/screen.png");
    std::ifstream file(Folder() + "/screen.png", std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
    Image decoded;
    ASSERT_TRUE(decoded.initWithImageData(bytes.data(), bytes.size()));
    EXPECT_EQ(Letters(decoded), (std::vector<std::string>{"BB.", "BB."}));

    EXPECT_NE(Run("cc.utils:captureScreen('screen.png')"), "");
    ASSERT_EQ(Run("director:endToLua()"), "");
    EXPECT_TRUE(Director::getInstance()->isEndRequested());
}
}

namespace
{
// The file a script names stays inside the writable folder: a name leading
// out of it writes nothing and is reported as not written, in a line that
// shows the name whole with the bytes that would steer a terminal escaped; a
// full path inside it is taken.
TEST_F(ScreenCaptureLuaTest, CapturesStayInsideTheWritableFolder)
{
    const std::filesystem::path root = Folder();
    const std::filesystem::path writable = root / "writable";
    std::filesystem::create_directories(writable);
    std::filesystem::create_directories(root / "outside");
    std::filesystem::create_directory_symlink(root / "outside", writable / "out");
    FileUtils::getInstance()->setWritablePath(writable.string() + "/");
    RunARedScene();

    const struct
    {
        const char* what;
        std::string name;
        std::string shown;
    } refused[] = {
        {"a parent folder", "../escaped.png", "../escaped.png"},
        {"a parent folder written with a backslash", "..\\escaped.png", "..\\escaped.png"},
        {"a full path outside", (root / "escaped.png").string(), (root / "escaped.png").string()},
        {"a link leading out", "out/escaped.png", "out/escaped.png"},
        {"a folder", "shots/", "shots/"},
        {"bytes that set a terminal's title and clear it", "../\x1B]0;owned\x07\x1B[2J.png",
            "../\\x1B]0;owned\\x07\\x1B[2J.png"},
        {"a zero byte", std::string("shot") + '\0' + "/../../escaped.png", "shot\\x00/../../escaped.png"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.what);
        std::string log;
        auto previous = os::SetDebugOutputSink([&](std::string_view text) { log += text; });
        const std::string called =
            Run("captured = nil cc.utils:captureScreen(function(ok, path) captured = {ok, path} end, " +
                TestSupport::LuaLiteral(c.name) + ")");
        os::SetDebugOutputSink(std::move(previous));
        ASSERT_EQ(called, "");
        EXPECT_EQ(log, "cocos2d::utils::captureScreen: refused \"" + c.shown +
                           "\": not a path below the writable folder " + writable.string() + "/\n");
        TestSupport::HeadlessEngine::Frames(1);
        EXPECT_EQ(Eval("captured[1]"), "false");
        EXPECT_EQ(Eval("captured[2] == " + TestSupport::LuaLiteral(c.name)), "true") << "the name as given, whole";
    }
    EXPECT_FALSE(std::filesystem::exists(root / "escaped.png"));
    EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));

    const std::string inside = (writable / "inside.png").string();
    ASSERT_EQ(Run("cc.utils:captureScreen(function(ok, path) captured = {ok, path} end, [[" + inside + "]])"), "");
    TestSupport::HeadlessEngine::Frames(1);
    EXPECT_EQ(Eval("captured[1]"), "true");
    EXPECT_EQ(Eval("captured[2]"), inside);
    EXPECT_TRUE(std::filesystem::exists(inside));

    // "." segments name places inside it too.
    std::filesystem::create_directories(writable / "shots");
    ASSERT_EQ(Run("cc.utils:captureScreen(function(ok, path) captured = {ok, path} end, './shots/./dot.png')"), "");
    TestSupport::HeadlessEngine::Frames(1);
    EXPECT_EQ(Eval("captured[1]"), "true");
    EXPECT_EQ(Eval("captured[2]"), (writable / "shots/dot.png").string());
    EXPECT_TRUE(std::filesystem::exists(writable / "shots/dot.png"));
}

// The name is checked at the call and the picture written after the next
// frame, through the folders as they are then, reached from the writable
// folder without following a link: a folder swapped for a link in between
// gets nothing, wherever the link leads, and neither does the folder moved
// away. The script hears false, and a line says why, the name escaped.
TEST_F(ScreenCaptureLuaTest, AFolderSwappedForALinkBeforeTheFrameGetsNoPicture)
{
    const std::filesystem::path root = Folder();
    const std::filesystem::path writable = root / "writable";
    std::filesystem::create_directories(writable / "elsewhere");
    std::filesystem::create_directories(root / "outside");
    FileUtils::getInstance()->setWritablePath(writable.string() + "/");
    RunARedScene();

    const std::string folder = "sh\x1Bots";
    const struct
    {
        const char* what;
        std::filesystem::path linkTo; // none: only moved away
        std::string why;
    } cases[] = {
        {"a link leading out", root / "outside", "a link stands on its way, which is not followed"},
        {"a link that stays inside", writable / "elsewhere", "a link stands on its way, which is not followed"},
        {"moved away", {}, "it does not exist"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(writable / folder);
        ASSERT_EQ(Run("captured = nil cc.utils:captureScreen(function(ok, path) captured = {ok, path} end, " +
                      TestSupport::LuaLiteral(folder + "/screen.png") + ")"),
            "");
        std::filesystem::rename(writable / folder, writable / "moved");
        if (!c.linkTo.empty())
            std::filesystem::create_directory_symlink(c.linkTo, writable / folder);
        std::string log;
        auto previous = os::SetDebugOutputSink([&](std::string_view text) { log += text; });
        TestSupport::HeadlessEngine::Frames(1);
        os::SetDebugOutputSink(std::move(previous));

        EXPECT_EQ(Eval("captured[1]"), "false");
        EXPECT_EQ(log, "cocos2d::utils::captureScreen: cannot write \"" + writable.string() +
                           "/sh\\x1Bots/screen.png\": " + c.why + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
        EXPECT_TRUE(std::filesystem::is_empty(writable / "elsewhere"));
        EXPECT_TRUE(std::filesystem::is_empty(writable / "moved"));
        std::filesystem::remove(writable / folder);
        std::filesystem::remove(writable / "moved");
    }
}

// Script timers: every frame with interval 0, or once the interval has
// passed; an entry that is unscheduled, even from its own function, is not
// called again.
TEST_F(ScreenCaptureLuaTest, ScriptTimersRunUntilUnscheduled)
{
    ASSERT_EQ(Run("scheduler = cc.Director:getInstance():getScheduler()\n"
                  "frames, slow = 0, 0\n"
                  "every = scheduler:scheduleScriptFunc(function(dt) frames = frames + 1 end, 0, false)\n"
                  "later = scheduler:scheduleScriptFunc(function(dt)\n"
                  "  slow = slow + 1\n"
                  "  scheduler:unscheduleScriptEntry(later)\n"
                  "end, 0.05, false)"),
        "");
    TestSupport::HeadlessEngine::Frames(2);
    EXPECT_EQ(Eval("frames"), "2");
    EXPECT_TRUE(RunFramesUntil([this] { return Eval("slow") == "1"; }));
    ASSERT_EQ(Run("scheduler:unscheduleScriptEntry(every)\nseen = frames"), "");
    TestSupport::HeadlessEngine::Frames(3);
    EXPECT_EQ(Eval("frames"), Eval("seen"));
    EXPECT_EQ(Eval("slow"), "1");
    EXPECT_NE(Run("scheduler:scheduleScriptFunc(nil, 0, false)"), "");
}

// A script function handed to a timer or a capture is kept while its entry
// or listener is, and let go however that goes: a weak table shows whether
// Lua can collect it.
TEST_F(ScreenCaptureLuaTest, ScriptFunctionsGoWithTheirTimersAndCaptures)
{
    const auto ends = [] {
        Director::getInstance()->end();
        TestSupport::HeadlessEngine::Frames(1);
    };
    const struct
    {
        const char* name;
        const char* use;
        std::function<void()> drop;
    } cases[] = {
        {"a timer when the director ends", "entry = scheduler:scheduleScriptFunc(f, 0, false)", ends},
        {"a timer unscheduled by its entry", "entry = scheduler:scheduleScriptFunc(f, 0, false)",
            [this] {
                ASSERT_EQ(Run("scheduler:unscheduleScriptEntry(entry)"), "");
                TestSupport::HeadlessEngine::Frames(1);
            }},
        {"a capture when the director ends before its frame", "cc.utils:captureScreen(f, 'screen.png')", ends},
        {"a capture after its frame", "cc.utils:captureScreen(f, 'screen.png')",
            [] { TestSupport::HeadlessEngine::Frames(1); }},
    };
    const std::string kept = "(function() collectgarbage('collect') return next(probe) ~= nil end)()";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run(std::string("scheduler = cc.Director:getInstance():getScheduler()\n"
                                  "probe = setmetatable({}, {__mode = 'k'})\n"
                                  "local f = function() end\n"
                                  "probe[f] = true\n") +
                      c.use),
            "");
        EXPECT_EQ(Eval(kept), "true");
        c.drop();
        EXPECT_EQ(Eval(kept), "false");
    }
}

// Timers and captures that outlive the Lua engine neither call into nor let
// go in its closed state.
TEST_F(ScreenCaptureLuaTest, ScriptTimersAndCapturesOutliveTheEngine)
{
    ASSERT_EQ(
        Run("called = false\n"
            "cc.Director:getInstance():getScheduler():scheduleScriptFunc(function() called = true end, 0, false)\n"
            "cc.utils:captureScreen(function() called = true end, 'screen.png')"),
        "");
    ScriptEngineManager::getInstance()->removeScriptEngine();
    TestSupport::HeadlessEngine::Frames(1);
    Director::getInstance()->end();
    TestSupport::HeadlessEngine::Frames(1);
    EXPECT_FALSE(LuaEngine::isCreated());
}
}
