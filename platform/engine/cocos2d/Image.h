#pragma once

#include "cocos2d/Ref.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cocos2d
{
// A decoded picture in memory. This build reads and writes PNG only.
class Image : public Ref
{
public:
    Image() = default;

    // Decodes an encoded picture; the format is recognised from the bytes.
    // False when the bytes are no picture this build can read, or announce a
    // side longer than 16384 pixels (the engine's largest texture).
    bool initWithImageData(const unsigned char* data, std::size_t size);

    // Takes RGBA pixels (four 8-bit components, rows from the top) as they
    // are; false unless the size matches the sides and bitsPerComponent is 8.
    // The alpha is taken as not premultiplied whatever the flag says.
    bool initWithRawData(const unsigned char* data, std::size_t size, int width, int height, int bitsPerComponent,
        bool preMulti = false);

    // Encodes the picture by the file's extension (".png") into the file,
    // written beside it and renamed into place. isToRGB drops the alpha channel.
    // False for another extension, an empty image or a failed write.
    bool saveToFile(const std::string& filename, bool isToRGB = true) const;

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    // Four bytes a pixel, red, green, blue and alpha, rows from the top.
    const std::vector<unsigned char>& getRGBA() const { return m_rgba; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_rgba;
};
}
