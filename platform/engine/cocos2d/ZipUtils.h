#pragma once

#include <cstddef>
#include <vector>

namespace cocos2d
{
// The engine's compressed file forms: gzip, and CCZ (a 16-byte header "CCZ!"
// with the big-endian length, then a zlib stream).
class ZipUtils
{
public:
    static bool isGZipBuffer(const unsigned char* data, std::size_t size);
    static bool isCCZBuffer(const unsigned char* data, std::size_t size);
    // The inflated bytes, at most maxOut of them (a caller that only looks at
    // the start asks for no more); empty when the data does not inflate.
    static std::vector<unsigned char> inflateMemory(const unsigned char* data, std::size_t size, std::size_t maxOut);
    static std::vector<unsigned char> inflateCCZBuffer(const unsigned char* data, std::size_t size, std::size_t maxOut);
};
}
