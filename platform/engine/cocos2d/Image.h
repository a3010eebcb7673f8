#pragma once

#include "cocos2d/Ref.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cocos2d
{
// A decoded picture in memory. This build reads and writes PNG and JPEG.
class Image : public Ref
{
public:
    // What one decode may take. Pictures come from servers and from scripts,
    // so a header's word is never enough to size memory: a picture is refused
    // when it announces more pixels than maxPixels, an ancillary chunk larger
    // than maxChunkBytes is skipped, and pixel memory grows with the rows that
    // really decode (or, where the whole picture must be held at once, is
    // bounded by what the compressed bytes can hold).
    struct DecodeLimits
    {
        // A 24-megapixel photograph, 96 MB as RGBA.
        std::size_t maxPixels = 24000000;
        std::size_t maxChunkBytes = 1 << 20;
    };
    static void setDecodeLimits(const DecodeLimits& limits);
    static DecodeLimits getDecodeLimits();

    Image() = default;

    // Decodes an encoded picture; the format is recognised from the bytes.
    // False when the bytes are no picture this build can read, are damaged or
    // cut short, announce a side longer than 16384 pixels (the engine's
    // largest texture) or more pixels than the decode limits allow.
    bool initWithImageData(const unsigned char* data, std::size_t size);

    // Takes RGBA pixels (four 8-bit components, rows from the top) as they
    // are; false unless the size matches the sides and bitsPerComponent is 8.
    // The alpha is taken as not premultiplied whatever the flag says.
    bool initWithRawData(const unsigned char* data, std::size_t size, int width, int height, int bitsPerComponent,
        bool preMulti = false);

    // Encodes the picture by the file's extension (".png", or ".jpg" and
    // ".jpeg", which have no alpha) into the file, written as
    // FileUtils::writeDataToFile writes (beside it and renamed into place; in
    // the writable folder, through no link). isToRGB drops the alpha channel
    // of a PNG. False for another extension or an empty image (errno EINVAL),
    // or a failed write (errno telling why).
    bool saveToFile(const std::string& filename, bool isToRGB = true) const;

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    // Four bytes a pixel, red, green, blue and alpha, rows from the top.
    const std::vector<unsigned char>& getRGBA() const { return m_rgba; }
    const unsigned char* getData() const { return m_rgba.data(); }
    std::size_t getDataLen() const { return m_rgba.size(); }
    // Every decoded picture is held as RGBA: 32.
    int getBitPerPixel() const { return 32; }
    bool hasPremultipliedAlpha() const { return false; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_rgba;
};
}
