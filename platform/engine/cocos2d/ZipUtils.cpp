/*
 * Recognises gzip and CCZ buffers by their leading bytes and inflates them through zlib into a
 * byte vector capped at the caller's limit. Both public inflaters share one inflate loop; the CCZ
 * path reads the expected length from its header and inflates the zlib stream that follows it.
 */
#include "cocos2d/ZipUtils.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace cocos2d
{
namespace
{
constexpr std::size_t cczHeaderSize = 16;

// Inflates with zlib's header detection (windowBits 15 + 32: zlib or gzip).
std::vector<unsigned char> Inflate(const unsigned char* data, std::size_t size, std::size_t maxOut)
{
    std::vector<unsigned char> out;
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return out;
    stream.next_in = const_cast<Bytef*>(data);
    // avail_in is a zlib uInt, so the input handed over is capped at 0xFFFFFFFF bytes.
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 0xFFFFFFFFu));
    unsigned char chunk[16384];
    int result = Z_OK;
    while (out.size() < maxOut && result == Z_OK)
    {
        stream.next_out = chunk;
        stream.avail_out = static_cast<uInt>(std::min(sizeof chunk, maxOut - out.size()));
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
        {
            out.clear();
            break;
        }
        out.insert(out.end(), chunk, stream.next_out);
        // All input used, the stream not ended and room left in the chunk means the data stopped
        // early; what was inflated so far is returned.
        if (stream.avail_in == 0 && result == Z_OK && stream.avail_out != 0)
            break;
    }
    inflateEnd(&stream);
    return out;
}
}

bool ZipUtils::isGZipBuffer(const unsigned char* data, std::size_t size)
{
    return data && size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

bool ZipUtils::isCCZBuffer(const unsigned char* data, std::size_t size)
{
    return data && size >= cczHeaderSize && std::memcmp(data, "CCZ!", 4) == 0;
}

std::vector<unsigned char> ZipUtils::inflateMemory(const unsigned char* data, std::size_t size, std::size_t maxOut)
{
    return data ? Inflate(data, size, maxOut) : std::vector<unsigned char>();
}

std::vector<unsigned char> ZipUtils::inflateCCZBuffer(const unsigned char* data, std::size_t size, std::size_t maxOut)
{
    if (!isCCZBuffer(data, size))
        return {};
    // Bytes 12 to 15 are the big-endian length: 00 00 01 00 gives 256, and the output is limited
    // to the smaller of that and maxOut.
    std::size_t length = (std::size_t{data[12]} << 24) | (std::size_t{data[13]} << 16) | (std::size_t{data[14]} << 8) |
                         data[15];
    return Inflate(data + cczHeaderSize, size - cczHeaderSize, std::min(length, maxOut));
}
}
