#pragma once

#include "cocos2d/Image.h"

#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

// Pictures that the code under test wrote, read back with the engine's image.
namespace TestSupport
{
// The picture in the file, decoded; none when the file is missing or holds
// no picture the engine reads.
inline std::unique_ptr<cocos2d::Image> DecodeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto image = std::make_unique<cocos2d::Image>();
    if (!image->initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        return nullptr;
    return image;
}

// The pixel at column x, row y of a decoded picture, as "r,g,b,a".
inline std::string PixelAt(const cocos2d::Image& image, int x, int y)
{
    const unsigned char* p = image.getData() + (std::size_t(y) * image.getWidth() + x) * 4;
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}
}
