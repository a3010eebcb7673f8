/*
 * Turns two settings of the selected section into the image decoder's caps. Each value is checked
 * against what a 32-bit address space can hold, and each distinct unusable value is traced once.
 */
#include "Quorvel/DecodeSettings.h"

#include "Selvane/SettingXML.h"

#include "Orrin/Trace.h"
#include "cocos2d/Image.h"

#include <charconv>
#include <cstdint>

namespace Quorvel
{
namespace
{
// A 32-bit client's whole address space. A picture is held as four bytes a
// pixel, so no cap above these can ever be met there.
constexpr std::uint64_t AddressSpace = std::uint64_t{1} << 32;
// 2^32 / 4 - 1 = 1073741823 pixels; the chunk cap is 2^32 - 1 = 4294967295 bytes.
constexpr std::uint64_t MostPixels = AddressSpace / 4 - 1;
constexpr std::uint64_t MostChunkBytes = AddressSpace - 1;
}

void DecodeSettings::Apply(const Selvane::SettingXML& setting)
{
    // Both caps are set on every call. A key missing from a newly selected section therefore
    // returns to the decoder's default and does not keep the previous section's value.
    const cocos2d::Image::DecodeLimits defaults;
    cocos2d::Image::setDecodeLimits({Read(setting, MaxPixelsKey, MostPixels, defaults.maxPixels),
        Read(setting, MaxChunkBytesKey, MostChunkBytes, defaults.maxChunkBytes)});
}

std::size_t DecodeSettings::Read(
    const Selvane::SettingXML& setting, const char* key, std::size_t most, std::size_t fallback)
{
    const std::string text = setting.GetTagData(key);
    if (text.empty())
        return fallback;
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    // A sign, spaces, trailing text, zero and anything above `most` are rejected: "12px" stops at
    // 'p', "-5" is refused by the unsigned parse, and "0" fails the positive test.
    if (error == std::errc() && at == end && value > 0 && value <= most)
        return static_cast<std::size_t>(value);
    std::string complaint = "configuration error: the setting \"" + std::string(key) +
                            "\" is no positive integer up to " + std::to_string(most) + ": \"" + text +
                            "\"; the default " + std::to_string(fallback) + " holds";
    // The complaint contains the value, so each distinct bad value is traced once for the life of
    // this object.
    if (m_reported.insert(complaint).second)
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "Quorvel::DecodeSettings", complaint);
    return fallback;
}
}
