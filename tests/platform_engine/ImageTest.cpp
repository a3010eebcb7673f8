/*
 * Tests the engine's Image decoding and saving with PNG and JPEG bytes built in memory by test
 * helpers. Decode feeds a string's bytes to initWithImageData. A successful decode is checked by
 * size and RGBA pixels, and a refused one by leaving the Image empty. Decode limits are a static
 * setting shared by every Image, so tests that change them restore the default with
 * setDecodeLimits({}) before ending. Saves go into a test folder whose file count shows whether
 * anything was left beside the target file.
 */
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

// Sets the alpha byte of each RGBA pixel to 255, which is what a save that drops alpha should read
// back; pixel 1's alpha of 128 becomes 255.
std::vector<unsigned char> Opaque(std::vector<unsigned char> rgba)
{
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    return rgba;
}

bool Decode(Image& image, const std::string& bytes)
{
    // Passes the bytes and their length unchanged, so an empty string tests a zero-length buffer.
    return image.initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(ImageTest, DecodesAPngAndSavesItWithOrWithoutAlpha)
{
    EngineTestFolder folder;
    Image image;
    ASSERT_TRUE(Decode(image, TestSupport::EncodePng(3, 2, pixels)));
    EXPECT_EQ(3, image.getWidth());
    EXPECT_EQ(2, image.getHeight());
    // Equal to the 24 input bytes, so decoding keeps each pixel's colour even where alpha is 0, as
    // in pixel 3 (10, 20, 30, 0).
    EXPECT_EQ(pixels, image.getRGBA());

    for (bool toRGB : {false, true})
    {
        // An older file under the same name must be replaced; the upper-case extension must still
        // be taken as PNG.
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
    // Changes only the middle byte, leaving the start of the file intact, so only a check deeper
    // in the data can catch it.
    damaged[damaged.size() / 2] ^= 0x55;
    for (const std::string& bytes :
        {std::string(), std::string("GIF89a not a png"), png.substr(0, png.size() / 2), damaged})
    {
        Image image;
        EXPECT_FALSE(Decode(image, bytes)) << bytes.size();
        // A refused decode leaves width 0 and no pixels rather than a half-filled image.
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
        // 16385 × 1 and 1 × 16385 show that each side is checked on its own, not only their
        // product.
        EXPECT_FALSE(Decode(image, TestSupport::PngAnnouncing(width, height))) << width << " x " << height;
    }
    Image image;
    EXPECT_FALSE(Decode(image, TestSupport::PngAnnouncing(2, 2))); // within bounds, but the data is short
}

// Pixels of a JPEG come back within this of what was encoded.
bool Near(const std::vector<unsigned char>& rgba, std::size_t pixel, int r, int g, int b)
{
    // Allows 12 either way per channel; a wanted 220 passes anything from 208 to 232.
    auto close = [](int got, int want) { return got - want <= 12 && want - got <= 12; };
    // Alpha must be exactly 255, since a JPEG carries none.
    return close(rgba[pixel * 4], r) && close(rgba[pixel * 4 + 1], g) && close(rgba[pixel * 4 + 2], b) &&
           rgba[pixel * 4 + 3] == 255;
}

// 16 × 8: the left half red, the right half blue.
std::vector<unsigned char> HalvesRgb()
{
    std::vector<unsigned char> rgb;
    // Three bytes per pixel, row by row: 16 × 8 × 3 = 384 bytes.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            rgb.insert(rgb.end(), {static_cast<unsigned char>(x < 8 ? 220 : 0), 0,
                                      static_cast<unsigned char>(x < 8 ? 0 : 220)});
    return rgb;
}

TEST(ImageTest, DecodesAJpegAsOpaqueRgbaAndSavesOne)
{
    EngineTestFolder folder;
    Image image;
    ASSERT_TRUE(Decode(image, TestSupport::EncodeJpeg(16, 8, HalvesRgb())));
    ASSERT_EQ(16, image.getWidth());
    ASSERT_EQ(8, image.getHeight());
    // 16 × 8 × 4 = 512 bytes: decoding widens three channels to four.
    ASSERT_EQ(16u * 8 * 4, image.getDataLen());
    EXPECT_EQ(32, image.getBitPerPixel());
    EXPECT_TRUE(Near(image.getRGBA(), 0, 220, 0, 0));
    // Pixel 127 is the bottom-right corner, in the blue half; pixel 0 is the top-left, in the red
    // half.
    EXPECT_TRUE(Near(image.getRGBA(), 16 * 8 - 1, 0, 0, 220));

    ASSERT_TRUE(image.saveToFile(folder.str() + "picture.jpg"));
    Image saved;
    ASSERT_TRUE(Decode(saved, folder.read("picture.jpg")));
    // Pixels 3 and 12 of the first row lie well inside each half, away from the edge at x = 8.
    EXPECT_TRUE(Near(saved.getRGBA(), 3, 220, 0, 0));
    EXPECT_TRUE(Near(saved.getRGBA(), 12, 0, 0, 220));
}

// Pictures built to make a decoder allocate far more than they hold, or to
// end early, are refused whatever limit is set; the time and memory they
// take are measured by the image benchmark.
TEST(ImageTest, HostilePicturesAreRefused)
{
    std::string jpeg = TestSupport::EncodeJpeg(16, 8, HalvesRgb());
    std::string pngWithText = TestSupport::PngClaimingChunk("tEXt", 0x7A000000);
    // 41 bytes in all, while the chunk claims 0x7A000000 bytes, so any allocation of the claimed
    // size is refused.
    ASSERT_EQ(41u, pngWithText.size());
    const std::pair<const char*, std::string> cases[] = {
        {"41-byte PNG whose text chunk claims 1.9 GB", pngWithText},
        {"41-byte PNG whose private chunk claims 1.9 GB", TestSupport::PngClaimingChunk("prVt", 0x7A000000)},
        {"PNG announcing 16384 x 16384", TestSupport::PngAnnouncing(16384, 16384)},
        {"PNG announcing 4000 x 4000", TestSupport::PngAnnouncing(4000, 4000)},
        {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2)},
        {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2)},
        {"JPEG header only", jpeg.substr(0, 3)},
    };
    // Every case is run under both the default pixel limit and 16384 × 16384, so refusal must come
    // from the bytes themselves, not from a tight limit.
    for (std::size_t maxPixels : {Image::DecodeLimits{}.maxPixels, std::size_t{16384} * 16384})
    {
        // Keeps the default chunk limit, so only the pixel limit changes between passes.
        Image::setDecodeLimits({maxPixels, Image::DecodeLimits{}.maxChunkBytes});
        for (const auto& [what, bytes] : cases)
        {
            Image image;
            EXPECT_FALSE(Decode(image, bytes)) << what << ", at most " << maxPixels << " pixels";
            EXPECT_TRUE(image.getRGBA().empty()) << what;
        }
    }
    // Restores the defaults, which are static and would otherwise carry into later tests.
    Image::setDecodeLimits({});
}

TEST(ImageTest, ThePixelLimitIsASetting)
{
    std::string png = TestSupport::EncodePng(3, 2, pixels);
    std::string jpeg = TestSupport::EncodeJpeg(16, 8, HalvesRgb());
    // A limit of 6 admits the 3 × 2 PNG exactly but not the 128-pixel JPEG; at 5 the same PNG is
    // refused, so the limit counts as inclusive.
    Image::setDecodeLimits({6, 1 << 20});
    Image image;
    EXPECT_TRUE(Decode(image, png));
    EXPECT_FALSE(Decode(image, jpeg));
    Image::setDecodeLimits({5, 1 << 20});
    EXPECT_FALSE(Decode(image, png));
    Image::setDecodeLimits({});
    EXPECT_TRUE(Decode(image, jpeg));
    EXPECT_EQ(16, image.getWidth());
}

TEST(ImageTest, SavingNeedsAPngNamePixelsAndAWritableFolder)
{
    EngineTestFolder folder;
    Image empty;
    // Nothing was decoded, so there are no pixels to save.
    EXPECT_FALSE(empty.saveToFile(folder.str() + "empty.png"));

    Image image;
    ASSERT_TRUE(Decode(image, TestSupport::EncodePng(3, 2, pixels)));
    EXPECT_FALSE(image.saveToFile(folder.str() + "picture.gif"));
    EXPECT_FALSE(image.saveToFile(folder.str() + "missing/picture.png"));
    // None of the three failed saves may leave a file, partial or otherwise.
    EXPECT_EQ(0u, folder.fileCount());
}
}
