#include "Selvane/ImageEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using cocos2d::Size;
using cocos2d::Vec2;
using Selvane::ImageEditorGeometry;

const Size Window{1400, 640};

bool Near(float a, float b)
{
    return std::fabs(a - b) < 0.01f;
}

TEST(ImageEditorGeometryTest, APictureOpensAtZoomOneOrAtTheZoomThatFitsIt)
{
    struct Case
    {
        Size picture;
        float zoom;
        float minZoom;
        Size canvas;
    };
    const Case cases[] = {
        {{300, 200}, 1, 0.2f, {14000, 6400}},
        {{511, 512}, 1, 0.2f, {14000, 6400}},
        {{1400, 640}, 1, 0.2f, {14000, 6400}},    // exactly the window: not larger
        {{2800, 640}, 0.5f, 0.1f, {28000, 6400}}, // twice the window's width
        {{1024, 768}, 640.0f / 768, 0.2f * 640 / 768, {14000, 7680}},
        {{700, 1280}, 0.5f, 0.1f, {14000, 12800}},
    };
    for (const Case& c : cases)
    {
        auto layout = ImageEditorGeometry::Open(Window, c.picture, Window, Window);
        SCOPED_TRACE(std::to_string(c.picture.width) + " x " + std::to_string(c.picture.height));
        EXPECT_TRUE(Near(c.zoom, layout.zoom)) << layout.zoom;
        EXPECT_TRUE(Near(c.minZoom, layout.minZoom)) << layout.minZoom;
        EXPECT_EQ(c.canvas, layout.canvas);
        // The picture in the middle of the canvas, the canvas in the middle of the window.
        EXPECT_EQ((Vec2{(c.canvas.width - c.picture.width) / 2, (c.canvas.height - c.picture.height) / 2}),
            layout.pictureOffset);
        EXPECT_TRUE(Near(layout.contentOffset.x + c.canvas.width * layout.zoom / 2, Window.width / 2));
        EXPECT_TRUE(Near(layout.contentOffset.y + c.canvas.height * layout.zoom / 2, Window.height / 2));
        // So the picture's centre lies on the hole's centre.
        Vec2 inHole = ImageEditorGeometry::PictureInHole(
            layout.contentOffset, Window, {150, 150}, layout.pictureOffset, layout.zoom);
        EXPECT_TRUE(Near(inHole.x + c.picture.width * layout.zoom / 2, 75)) << inHole.x;
        EXPECT_TRUE(Near(inHole.y + c.picture.height * layout.zoom / 2, 75)) << inHole.y;
    }
}

TEST(ImageEditorGeometryTest, TheContainerIsClampedSoThatThePictureCoversTheHole)
{
    const Size hole{150, 150};
    struct Case
    {
        const char* what;
        Size picture;
        float zoom;
        Vec2 position;
        Vec2 expected;
    };
    // A 300 x 200 picture at zoom 1 opens with the container at (-6300, -2880)
    // and may move 75 points either way across, 25 up and down.
    const Case cases[] = {
        {"where it opened", {300, 200}, 1, {-6300, -2880}, {-6300, -2880}},
        {"within reach", {300, 200}, 1, {-6250, -2900}, {-6250, -2900}},
        {"too far right and up", {300, 200}, 1, {-6000, -2000}, {-6225, -2855}},
        {"too far left and down", {300, 200}, 1, {-9000, -4000}, {-6375, -2905}},
        // Zoomed to 2 the picture is 600 x 400 and reaches further.
        {"zoomed, too far right", {300, 200}, 2, {0, -5000}, {-13075, -5955}},
        // A picture smaller than the hole: the bounds come swapped and still hold it.
        {"smaller than the hole", {100, 100}, 1, {0, 0}, {-6275, -2855}},
    };
    for (const Case& c : cases)
    {
        auto layout = ImageEditorGeometry::Open(Window, c.picture, Window, Window);
        Vec2 clamped = ImageEditorGeometry::Clamp(
            c.position, hole, c.zoom, layout.canvas, layout.pictureOffset, c.picture, Window);
        EXPECT_TRUE(Near(c.expected.x, clamped.x) && Near(c.expected.y, clamped.y))
            << c.what << ": " << clamped.x << ", " << clamped.y;
    }
}
}
