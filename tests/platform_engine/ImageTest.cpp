#include "EngineTestFolder.h"

#include "cocos2d/Image.h"

#include "TestSupport/PngBuilder.h"

#include <string>
#include <utility>
#include <vector>

namespace
{
using cocos2d::Image;

// A 3 × 2 picture whose pixels all differ, half of them translucent.
const std::vector<unsigned char> pixels{
    255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 0, 40, 50, 60, 255, 70, 80, 90, 200};

std::vector<unsigned char> Opaque(std::vector<unsigned char> rgba)
{
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    return rgba;
}

bool Decode(Image& image, const std::string& bytes)
{
    return image.initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(ImageTest, DecodesAPngAndSavesItWithOrWithoutAlpha)
{
    EngineTestFolder folder;
    Image image;
    ASSERT_TRUE(Decode(image, TestSupport::EncodePng(3, 2, pixels)));
    EXPECT_EQ(3, image.getWidth());
    EXPECT_EQ(2, image.getHeight());
    EXPECT_EQ(pixels, image.getRGBA());

    for (bool toRGB : {false, true})
    {
        folder.write("picture.PNG", "an older picture");
        ASSERT_TRUE(image.saveToFile(folder.str() + "picture.PNG", toRGB));
        Image saved;
        ASSERT_TRUE(Decode(saved, folder.read("picture.PNG"))) << toRGB;
        EXPECT_EQ(toRGB ? Opaque(pixels) : pixels, saved.getRGBA()) << toRGB;
        EXPECT_EQ(1u, folder.fileCount()) << toRGB; // replaced whole, nothing left beside it
    }
}

TEST(ImageTest, BytesThatAreNoReadablePngAreRefused)
{
    std::string png = TestSupport::EncodePng(3, 2, pixels);
    std::string damaged = png;
    damaged[damaged.size() / 2] ^= 0x55;
    for (const std::string& bytes :
        {std::string(), std::string("GIF89a not a png"), png.substr(0, png.size() / 2), damaged})
    {
        Image image;
        EXPECT_FALSE(Decode(image, bytes)) << bytes.size();
        EXPECT_EQ(0, image.getWidth());
        EXPECT_TRUE(image.getRGBA().empty());
    }
}

TEST(ImageTest, AnnouncedSizeBeyondTheLargestTextureIsRefusedBeforeDecoding)
{
    // Such a header would otherwise ask for terabytes of pixel memory.
    for (auto [width, height] : {std::pair{1000000u, 1000000u}, std::pair{16385u, 1u}, std::pair{1u, 16385u}})
    {
        Image image;
        EXPECT_FALSE(Decode(image, TestSupport::PngAnnouncing(width, height))) << width << " x " << height;
    }
    Image image;
    EXPECT_FALSE(Decode(image, TestSupport::PngAnnouncing(2, 2))); // within bounds, but the data is short
}

TEST(ImageTest, SavingNeedsAPngNamePixelsAndAWritableFolder)
{
    EngineTestFolder folder;
    Image empty;
    EXPECT_FALSE(empty.saveToFile(folder.str() + "empty.png"));

    Image image;
    ASSERT_TRUE(Decode(image, TestSupport::EncodePng(3, 2, pixels)));
    EXPECT_FALSE(image.saveToFile(folder.str() + "picture.jpg"));
    EXPECT_FALSE(image.saveToFile(folder.str() + "missing/picture.png"));
    EXPECT_EQ(0u, folder.fileCount());
}
}
