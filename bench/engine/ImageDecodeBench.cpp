// Decoding pictures with the engine stand-in's image: the time a decode takes,
// and the peak memory of a process that decodes the picture, above that of a
// process that decodes nothing. The hostile pictures (a 41-byte PNG whose
// text chunk claims 1.9 GB, a PNG of a few dozen bytes announcing 16384 x 16384, a JPEG
// cut in half) must be refused in microseconds and with no memory to speak of.
#include "cocos2d/Image.h"

#include "TestSupport/PngBuilder.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
std::string Photo(bool jpeg)
{
    const int width = 1024, height = 768;
    std::vector<unsigned char> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            auto r = static_cast<unsigned char>(x * 255 / width), g = static_cast<unsigned char>(y * 255 / height);
            if (jpeg)
                pixels.insert(pixels.end(), {r, g, 90});
            else
                pixels.insert(pixels.end(), {r, g, 90, 255});
        }
    return jpeg ? TestSupport::EncodeJpeg(width, height, pixels) : TestSupport::EncodePng(width, height, pixels);
}

// The pictures by the benchmark's first argument.
struct Case
{
    const char* name;
    std::string (*make)();
};
const Case Cases[] = {
    {"png_text_chunk_1.9GB_41B", [] { return TestSupport::PngClaimingChunk("tEXt", 0x7A000000); }},
    {"png_announcing_16384x16384", [] { return TestSupport::PngAnnouncing(16384, 16384); }},
    {"jpeg_cut_in_half",
        [] {
            std::string jpeg = Photo(true);
            return jpeg.substr(0, jpeg.size() / 2);
        }},
    {"png_1024x768", [] { return Photo(false); }},
    {"jpeg_1024x768", [] { return Photo(true); }},
};

bool Decode(const std::string& bytes)
{
    cocos2d::Image image;
    return image.initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Peak resident memory (KiB) of a child process that decodes the bytes once.
long ChildPeakKiB(const std::string* bytes)
{
    pid_t child = fork();
    if (child == 0)
    {
        if (bytes)
            Decode(*bytes);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

void BM_DecodePicture(benchmark::State& state)
{
    const Case& picture = Cases[state.range(0)];
    // Hostile pictures are also tried with the pixel limit raised to the
    // largest texture, where only the row-by-row memory stands in the way.
    const bool raised = state.range(1) != 0;
    cocos2d::Image::setDecodeLimits({raised ? std::size_t{16384} * 16384 : cocos2d::Image::DecodeLimits{}.maxPixels,
        cocos2d::Image::DecodeLimits{}.maxChunkBytes});
    const std::string bytes = picture.make();
    bool decoded = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(decoded = Decode(bytes));
    const long baseline = ChildPeakKiB(nullptr);
    state.counters["decoded"] = decoded ? 1 : 0;
    state.counters["input_bytes"] = static_cast<double>(bytes.size());
    state.counters["peak_above_idle_KiB"] = static_cast<double>(ChildPeakKiB(&bytes) - baseline);
    state.SetLabel(picture.name);
    cocos2d::Image::setDecodeLimits({});
}
BENCHMARK(BM_DecodePicture)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMicrosecond);
}
BENCHMARK_MAIN();
