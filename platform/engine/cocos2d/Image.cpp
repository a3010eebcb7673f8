#include "cocos2d/Image.h"

#include "cocos2d/FileUtils.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

namespace cocos2d
{
namespace
{
// The longest side of a picture the engine takes, that of its largest texture.
// A header that announces more is refused before pixel memory is taken for it.
constexpr std::uint32_t maxSide = 16384;
// Deflate expands a byte into at most 1032; a picture that must be held whole
// before its rows decode may not announce more than its bytes can carry.
constexpr std::size_t deflateRatio = 1032;
// libjpeg's own working memory: enough for the rows of the widest picture,
// and for the whole-picture coefficients of a multi-scan file only as far as
// its bytes could plausibly hold them.
constexpr std::size_t jpegWorkingFloor = 4 << 20;
constexpr std::size_t jpegRatio = 1000;

std::atomic<std::size_t> g_maxPixels{Image::DecodeLimits{}.maxPixels};
std::atomic<std::size_t> g_maxChunkBytes{Image::DecodeLimits{}.maxChunkBytes};

bool EndsWithIgnoringCase(const std::string& text, const std::string& lowerSuffix)
{
    return text.size() >= lowerSuffix.size() &&
           std::equal(lowerSuffix.rbegin(), lowerSuffix.rend(), text.rbegin(),
               [](char expected, char c) { return std::tolower(static_cast<unsigned char>(c)) == expected; });
}

bool SizeAllowed(std::uint32_t width, std::uint32_t height)
{
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide &&
           std::size_t{width} * height <= g_maxPixels.load();
}

bool IsPng(const unsigned char* data, std::size_t size)
{
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool IsJpeg(const unsigned char* data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Every chunk's length field must fit in the bytes that follow it: a chunk
// that claims more than the file holds is refused before libpng would take
// memory for it (libpng reads a text chunk whole into one allocation).
bool PngChunksFit(const unsigned char* data, std::size_t size)
{
    std::size_t at = 8;
    while (size - at >= 12)
    {
        std::uint32_t length = (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
                               (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
        if (length > size - at - 12)
            return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return true;
        at += std::size_t{length} + 12;
    }
    return false;
}

// What a decode hands over: the sides and RGBA rows from the top.
struct Decoded
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> pixels;
};

// One PNG decode. Everything with a destructor lives here or in the caller's
// result, outside the frame that libpng's errors jump back to.
struct PngDecode
{
    PngDecode(const unsigned char* bytes, std::size_t length) : data(bytes), size(length)
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngDecode::OnError, &PngDecode::OnWarning);
        if (png)
            info = png_create_info_struct(png);
    }
    ~PngDecode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    PngDecode(const PngDecode&) = delete;
    PngDecode& operator=(const PngDecode&) = delete;

    static void OnError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
    static void OnWarning(png_structp, png_const_charp) {}
    static void Read(png_structp png, png_bytep out, png_size_t length)
    {
        auto* self = static_cast<PngDecode*>(png_get_io_ptr(png));
        if (length > self->size - self->at)
            png_error(png, "the picture is cut short");
        std::memcpy(out, self->data + self->at, length);
        self->at += length;
    }

    const unsigned char* data;
    std::size_t size;
    std::size_t at = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Only trivially destructible locals: libpng leaves through longjmp.
bool RunPngDecode(PngDecode& d, Decoded& out)
{
    png_structp png = d.png;
    png_infop info = d.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &d, &PngDecode::Read);
    png_set_user_limits(png, maxSide, maxSide);
    png_set_chunk_malloc_max(png, g_maxChunkBytes.load());
    png_set_chunk_cache_max(png, 128);
    // Texts are of no use here; compressed ones could inflate far beyond their size.
    static const png_byte texts[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, texts, 3);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, color = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
    if (!SizeAllowed(width, height))
        return false;
    std::size_t encodedRowBytes = png_get_rowbytes(png, info);

    png_set_expand(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(color & PNG_COLOR_MASK_ALPHA))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = std::size_t{width} * 4;
    if (png_get_rowbytes(png, info) != rowBytes)
        return false;

    if (passes > 1)
    {
        // Every pass writes into the whole picture, so it is held at once.
        if (std::size_t{height} * (encodedRowBytes + 1) > deflateRatio * d.size + 4096)
            return false;
        out.pixels.resize(rowBytes * height);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y)
                png_read_row(png, out.pixels.data() + rowBytes * y, nullptr);
    }
    else
    {
        // Memory follows the rows that really decode.
        for (png_uint_32 y = 0; y < height; ++y)
        {
            out.pixels.resize(rowBytes * (y + 1));
            png_read_row(png, out.pixels.data() + rowBytes * y, nullptr);
        }
    }
    png_read_end(png, nullptr);
    out.width = width;
    out.height = height;
    return true;
}

// One JPEG decode; as for PNG, libjpeg's errors jump back to RunJpegDecode.
struct JpegDecode
{
    JpegDecode()
    {
        cinfo.err = jpeg_std_error(&errors.mgr);
        errors.mgr.error_exit = &JpegDecode::OnError;
        errors.mgr.emit_message = &JpegDecode::OnMessage;
    }
    ~JpegDecode()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    JpegDecode(const JpegDecode&) = delete;
    JpegDecode& operator=(const JpegDecode&) = delete;

    struct Errors
    {
        jpeg_error_mgr mgr;
        jmp_buf jump;
        int warnings = 0;
    };

    static void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
    // A level below 0 is a warning about damaged data, such as a file that
    // ends early (libjpeg would fill the rest with grey): the picture is refused.
    static void OnMessage(j_common_ptr cinfo, int level)
    {
        if (level < 0)
            ++reinterpret_cast<Errors*>(cinfo->err)->warnings;
    }

    Errors errors;
    jpeg_decompress_struct cinfo{};
    bool created = false;
};

bool RunJpegDecode(JpegDecode& d, const unsigned char* data, std::size_t size, Decoded& out)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    d.created = true;
    cinfo.mem->max_memory_to_use = static_cast<long>(
        std::min(g_maxPixels.load() * 8 + jpegWorkingFloor, std::max(jpegWorkingFloor, jpegRatio * size)));
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || d.errors.warnings > 0)
        return false;
    if (!SizeAllowed(cinfo.image_width, cinfo.image_height) || cinfo.jpeg_color_space == JCS_CMYK ||
        cinfo.jpeg_color_space == JCS_YCCK)
        return false;
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const std::size_t rowBytes = std::size_t{cinfo.output_width} * 4;
    if (cinfo.output_components != 4)
        return false;
    while (cinfo.output_scanline < cinfo.output_height)
    {
        std::size_t y = cinfo.output_scanline;
        out.pixels.resize(rowBytes * (y + 1));
        JSAMPROW row = out.pixels.data() + rowBytes * y;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1 || d.errors.warnings > 0)
            return false;
    }
    jpeg_finish_decompress(&cinfo);
    if (d.errors.warnings > 0)
        return false;
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    return true;
}

bool EncodePngBytes(
    const std::vector<unsigned char>& rgba, int width, int height, bool toRGB, std::vector<unsigned char>& encoded)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    const unsigned char* pixels = rgba.data();
    std::vector<unsigned char> rgb;
    if (toRGB)
    {
        rgb.reserve(rgba.size() / 4 * 3);
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
        image.format = PNG_FORMAT_RGB;
        pixels = rgb.data();
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr))
        return false;
    encoded.resize(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels, 0, nullptr))
        return false;
    encoded.resize(size);
    return true;
}

struct JpegEncode
{
    JpegEncode()
    {
        cinfo.err = jpeg_std_error(&errors.mgr);
        errors.mgr.error_exit = &JpegDecode::OnError;
    }
    ~JpegEncode()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
    JpegEncode(const JpegEncode&) = delete;
    JpegEncode& operator=(const JpegEncode&) = delete;

    JpegDecode::Errors errors;
    jpeg_compress_struct cinfo{};
    bool created = false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool RunJpegEncode(JpegEncode& e, const unsigned char* rgba, int width, int height)
{
    jpeg_compress_struct& cinfo = e.cinfo;
    if (setjmp(e.errors.jump))
        return false;
    jpeg_create_compress(&cinfo);
    e.created = true;
    jpeg_mem_dest(&cinfo, &e.buffer, &e.size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        auto* row = const_cast<JSAMPROW>(rgba + std::size_t{cinfo.next_scanline} * width * 4);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}
}

void Image::setDecodeLimits(const DecodeLimits& limits)
{
    g_maxPixels = limits.maxPixels;
    g_maxChunkBytes = limits.maxChunkBytes;
}

Image::DecodeLimits Image::getDecodeLimits()
{
    return {g_maxPixels.load(), g_maxChunkBytes.load()};
}

bool Image::initWithImageData(const unsigned char* data, std::size_t size)
{
    if (!data || size == 0)
        return false;
    try
    {
        Decoded decoded;
        if (IsPng(data, size))
        {
            if (!PngChunksFit(data, size))
                return false;
            PngDecode decode(data, size);
            if (!decode.info || !RunPngDecode(decode, decoded))
                return false;
        }
        else if (IsJpeg(data, size))
        {
            JpegDecode decode;
            if (!RunJpegDecode(decode, data, size, decoded))
                return false;
        }
        else
            return false;
        m_width = static_cast<int>(decoded.width);
        m_height = static_cast<int>(decoded.height);
        m_rgba = std::move(decoded.pixels);
        return true;
    }
    catch (const std::bad_alloc&)
    {}
    return false;
}

bool Image::initWithRawData(
    const unsigned char* data, std::size_t size, int width, int height, int bitsPerComponent, bool)
{
    if (!data || bitsPerComponent != 8 || width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > maxSide ||
        static_cast<std::uint32_t>(height) > maxSide ||
        size != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return false;
    m_width = width;
    m_height = height;
    m_rgba.assign(data, data + size);
    return true;
}

bool Image::saveToFile(const std::string& filename, bool isToRGB) const
{
    const bool png = EndsWithIgnoringCase(filename, ".png");
    const bool jpeg = EndsWithIgnoringCase(filename, ".jpg") || EndsWithIgnoringCase(filename, ".jpeg");
    std::vector<unsigned char> encoded;
    bool ok = !m_rgba.empty() && (png || jpeg);
    if (ok && png)
        ok = EncodePngBytes(m_rgba, m_width, m_height, isToRGB, encoded);
    else if (ok)
    {
        JpegEncode encode;
        ok = RunJpegEncode(encode, m_rgba.data(), m_width, m_height);
        if (ok)
            encoded.assign(encode.buffer, encode.buffer + encode.size);
    }
    if (!ok)
    {
        errno = EINVAL;
        return false;
    }
    return FileUtils::getInstance()->writeDataToFile(Data(std::move(encoded)), filename);
}
}
