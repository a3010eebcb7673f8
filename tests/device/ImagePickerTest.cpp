#include "Selvane/ImagePicker.h"

#include "Selvane/ImageEditor.h"
#include "Selvane/ImageProcessor.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestEngine/PictureFile.h"
#include "TestSupport/PngBuilder.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/ZipBuilder.h"

#include "cocos2d/ClippingNode.h"
#include "cocos2d/Device.h"
#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Image.h"
#include "cocos2d/Scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace
{
using cocos2d::Size;
using cocos2d::Vec2;
using Selvane::ImageEditor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Size PickerWindow{1400, 640};

// The headless engine with a 1400 x 640 window and a running scene, picture
// files in a scratch folder, and the picker's answers.
class ImagePickerTest : public ::testing::Test
{
protected:
    ImagePickerTest()
    {
        auto* view = cocos2d::GLViewImpl::create("picker");
        view->setDesignResolutionSize(PickerWindow.width, PickerWindow.height, cocos2d::ResolutionPolicy::SHOW_ALL);
        director->setOpenGLView(view);
        scene = cocos2d::Scene::create();
        director->runWithScene(scene);
        director->mainLoop();
        cocos2d::takeShownMessages();
    }

    ~ImagePickerTest() override { cocos2d::Device::setFileDialogAnswer(""); }

    // Width x height, the left half red and the right half blue.
    std::string Halves(int width, int height) const
    {
        std::vector<unsigned char> rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rgba.insert(rgba.end(), {static_cast<unsigned char>(x < width / 2 ? 255 : 0), 0,
                                            static_cast<unsigned char>(x < width / 2 ? 0 : 255), 255});
        return TestSupport::EncodePng(width, height, rgba);
    }

    std::string File(const std::string& name, const std::string& bytes)
    {
        folder.Write(name, bytes);
        return folder / name;
    }

    ImageEditor* OpenEditor() const
    {
        for (cocos2d::Node* child : scene->getChildren())
            if (auto* editor = dynamic_cast<ImageEditor*>(child))
                return editor;
        return nullptr;
    }

    void Pick(const std::string& path)
    {
        cocos2d::Device::setFileDialogAnswer(path);
        Selvane::PickAndClipImageWin32(
            [this](bool ok, const std::string& written) { results.push_back(std::to_string(ok) + " " + written); },
            [this] { results.push_back("cancelled"); });
    }

    void Key(cocos2d::EventKeyboard::KeyCode key)
    {
        for (bool pressed : {true, false})
        {
            cocos2d::EventKeyboard event(key, pressed);
            director->getEventDispatcher()->dispatchEvent(&event);
        }
    }

    TestSupport::HeadlessEngine engine;
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = nullptr;
    TestSupport::TempFolder folder;
    std::vector<std::string> results;
};

TEST_F(ImagePickerTest, TheEditorOpensOverTheSceneAndConfirmWritesThePartUnderTheHole)
{
    Pick(File("halves.png", Halves(300, 200)));
    EXPECT_EQ(3, cocos2d::Device::getLastFileDialogIndex());
    static const char filter[] =
        "JPEG(*.jpg;*.jpeg;*.jpe)\0*.jpg\0PNG(*.png)\0*.png\0All Files\0*.jpg;*.jpeg;*.jpe;*.png\0";
    EXPECT_EQ(std::string(filter, sizeof filter), cocos2d::Device::getLastFileDialogFilter());
    EXPECT_TRUE(director->getEventDispatcher()->isEnabled());

    ImageEditor* editor = OpenEditor();
    ASSERT_NE(nullptr, editor);
    EXPECT_THAT(results, IsEmpty());
    EXPECT_EQ(1.0f, editor->GetScrollView()->getZoomScale());
    EXPECT_EQ(0.2f, editor->GetScrollView()->getMinScale());
    EXPECT_EQ(5.0f, editor->GetScrollView()->getMaxScale());
    EXPECT_EQ((Size{150, 150}), editor->GetHoleSize());
    EXPECT_TRUE(editor->GetClippingNode()->isInverted());

    // Ten points left: the hole moves right over the picture, so its right
    // edge shows ten more columns of blue.
    for (int i = 0; i < 10; ++i)
        Key(cocos2d::EventKeyboard::KeyCode::KEY_LEFT_ARROW);
    EXPECT_EQ((Vec2{-6310, -2880}), editor->GetScrollView()->getContentOffset());

    editor->Confirm();
    editor->Confirm(); // a second confirm while closing does nothing
    ASSERT_TRUE(TestSupport::HeadlessEngine::FramesUntil([&] { return !results.empty(); }));
    const std::string written = Selvane::ImageProcessor::GetInstance()->OutputPath();
    EXPECT_THAT(results, ElementsAre("1 " + written));
    TestSupport::HeadlessEngine::Frames(2);
    EXPECT_EQ(nullptr, OpenEditor());
    EXPECT_THAT(results, ElementsAre("1 " + written));

    auto picture = TestSupport::DecodeFile(written);
    ASSERT_TRUE(picture);
    ASSERT_EQ(150, picture->getWidth());
    ASSERT_EQ(150, picture->getHeight());
    EXPECT_EQ("255,0,0,255", TestSupport::PixelAt(*picture, 0, 75));
    EXPECT_EQ("255,0,0,255", TestSupport::PixelAt(*picture, 64, 75));
    EXPECT_EQ("0,0,255,255", TestSupport::PixelAt(*picture, 65, 75));
    EXPECT_EQ("0,0,255,255", TestSupport::PixelAt(*picture, 149, 0));
    // The temporary folder is the user's alone.
    struct stat info
    {};
    ASSERT_EQ(0, stat(cocos2d::Device::GetWindowsTempFolderPath().c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
}

TEST_F(ImagePickerTest, ThePictureCannotBeMovedOffTheHole)
{
    Pick(File("halves.png", Halves(300, 200)));
    ImageEditor* editor = OpenEditor();
    ASSERT_NE(nullptr, editor);
    for (int i = 0; i < 200; ++i)
        Key(cocos2d::EventKeyboard::KeyCode::KEY_RIGHT_ARROW);
    for (int i = 0; i < 200; ++i)
        Key(cocos2d::EventKeyboard::KeyCode::KEY_UP_ARROW);
    EXPECT_EQ((Vec2{-6225, -2855}), editor->GetScrollView()->getContentOffset());
    // Zoomed out to 0.2 the picture (60 x 40) is smaller than the hole and
    // stays inside it; the rest of the written square is white.
    editor->GetScrollView()->setZoomScale(0.2f);
    EXPECT_EQ(0.2f, editor->GetScrollView()->getZoomScale());
    EXPECT_EQ((Vec2{-685, -315}), editor->GetScrollView()->getContentOffset());
    editor->Confirm();
    ASSERT_TRUE(TestSupport::HeadlessEngine::FramesUntil([&] { return !results.empty(); }));
    TestSupport::HeadlessEngine::Frames(2); // the processor back to idle
    auto picture = TestSupport::DecodeFile(Selvane::ImageProcessor::GetInstance()->OutputPath());
    ASSERT_TRUE(picture);
    EXPECT_EQ("255,255,255,255", TestSupport::PixelAt(*picture, 0, 0));
    EXPECT_EQ("255,0,0,255", TestSupport::PixelAt(*picture, 70, 70));
    EXPECT_EQ("0,0,255,255", TestSupport::PixelAt(*picture, 110, 70));
    EXPECT_EQ("255,255,255,255", TestSupport::PixelAt(*picture, 130, 70));
}

TEST_F(ImagePickerTest, EscapeAndTheCancelButtonCloseTheEditorWithoutAResult)
{
    Pick(File("halves.png", Halves(300, 200)));
    ASSERT_NE(nullptr, OpenEditor());
    Key(cocos2d::EventKeyboard::KeyCode::KEY_ESCAPE);
    EXPECT_EQ(nullptr, OpenEditor());
    EXPECT_THAT(results, ElementsAre("cancelled"));

    Pick(File("halves.png", Halves(300, 200)));
    ImageEditor* editor = OpenEditor();
    ASSERT_NE(nullptr, editor);
    editor->retain();
    editor->Cancel();
    editor->Cancel();
    editor->Confirm();
    EXPECT_EQ(nullptr, OpenEditor());
    editor->release();
    TestSupport::HeadlessEngine::Frames(4);
    EXPECT_THAT(results, ElementsAre("cancelled", "cancelled"));
}

TEST_F(ImagePickerTest, OnlyAReadablePictureOfAUsableSizeOpensTheEditor)
{
    std::string jpeg = TestSupport::EncodeJpeg(200, 160, std::vector<unsigned char>(200 * 160 * 3, 90));
    struct Case
    {
        const char* what;
        std::string name;
        std::string bytes;
        bool opens;
        const char* message;
    };
    const Case cases[] = {
        {"nothing chosen", "", "", false, nullptr},
        {"a JPEG named like a PNG", "photo.png", jpeg, true, nullptr},
        {"a text named like a JPEG", "notes.jpg", "just some text", false, "damaged"},
        {"an empty file", "empty.png", "", false, "damaged"},
        {"a gzip-compressed PNG passes the check but does not decode", "packed.png", TestSupport::Gzip(Halves(20, 20)),
            false, nullptr},
        {"a JPEG cut short", "cut.jpg", jpeg.substr(0, jpeg.size() / 2), false, nullptr},
        {"wider than the largest texture", "wide.png",
            TestSupport::EncodePng(16384, 1, std::vector<unsigned char>(16384 * 4, 7)), false, "too large"},
    };
    for (const Case& c : cases)
    {
        results.clear();
        Pick(c.name.empty() ? "" : File(c.name, c.bytes));
        ImageEditor* editor = OpenEditor();
        EXPECT_EQ(c.opens, editor != nullptr) << c.what;
        if (editor)
        {
            EXPECT_THAT(results, IsEmpty()) << c.what;
            editor->Cancel();
        }
        else
            EXPECT_THAT(results, ElementsAre("0 ")) << c.what;
        auto messages = cocos2d::takeShownMessages();
        if (c.message)
        {
            ASSERT_EQ(1u, messages.size()) << c.what;
            EXPECT_NE(std::string::npos, messages[0].find(c.message)) << c.what;
        }
        else
            EXPECT_THAT(messages, IsEmpty()) << c.what;
    }
}

TEST_F(ImagePickerTest, TheGalleryGivesSmallPicturesAsTheyAreAndScalesLargeOnesTo512)
{
    struct Case
    {
        int width;
        int height;
        bool scaled;
        int resultWidth;
        int resultHeight;
    };
    const Case cases[] = {
        {300, 200, false, 300, 200},
        {511, 511, false, 511, 511},
        {511, 512, true, 511, 512}, // 512 is not below 512
        {1024, 768, true, 512, 384},
        {600, 2000, true, 154, 512},
    };
    for (const Case& c : cases)
    {
        std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
        std::string path = File(name, Halves(c.width, c.height));
        std::remove(Selvane::ImageProcessor::GetInstance()->OutputPath().c_str());
        std::vector<std::string> answers;
        cocos2d::Device::setFileDialogAnswer(path);
        Selvane::PickImageFromGalleryWin32([&](bool ok, const std::string& result, int width, int height) {
            answers.push_back(
                std::to_string(ok) + " " + result + " " + std::to_string(width) + " " + std::to_string(height));
        });
        ASSERT_TRUE(TestSupport::HeadlessEngine::FramesUntil([&] { return !answers.empty(); })) << name;
        const std::string expectedPath = c.scaled ? Selvane::ImageProcessor::GetInstance()->OutputPath() : path;
        EXPECT_THAT(answers, ElementsAre("1 " + expectedPath + " " + std::to_string(c.resultWidth) + " " +
                                         std::to_string(c.resultHeight)))
            << name;
        auto written = TestSupport::DecodeFile(Selvane::ImageProcessor::GetInstance()->OutputPath());
        EXPECT_EQ(c.scaled, written != nullptr) << name;
        if (written)
        {
            EXPECT_EQ(c.resultWidth, written->getWidth()) << name;
            EXPECT_EQ(c.resultHeight, written->getHeight()) << name;
            EXPECT_EQ("255,0,0,255", TestSupport::PixelAt(*written, 2, c.resultHeight / 2)) << name;
            EXPECT_EQ("0,0,255,255", TestSupport::PixelAt(*written, c.resultWidth - 3, c.resultHeight / 2)) << name;
        }
        TestSupport::HeadlessEngine::Frames(2); // the processor back to idle
    }

    std::vector<std::string> answers;
    Selvane::PickImageFromGalleryWin32([&](bool ok, const std::string& result, int width, int height) {
        answers.push_back(
            std::to_string(ok) + " [" + result + "] " + std::to_string(width) + " " + std::to_string(height));
    });
    EXPECT_THAT(answers, ElementsAre("0 [] 0 0"));
}
}
