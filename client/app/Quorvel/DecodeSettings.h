#pragma once

#include <cstddef>
#include <set>
#include <string>

namespace Selvane
{
class SettingXML;
}

namespace Quorvel
{
// The picture decoder's caps as settings of the client: "imageMaxPixels" (the
// most pixels a picture may announce) and "imageMaxChunkBytes" (the largest
// ancillary PNG chunk kept). A missing key takes the decoder's default; a
// value that is no positive integer, or more than a 32-bit client could
// allocate, takes the default as well and is traced once as a configuration
// error. Main thread only.
class DecodeSettings
{
public:
    static constexpr const char* MaxPixelsKey = "imageMaxPixels";
    static constexpr const char* MaxChunkBytesKey = "imageMaxChunkBytes";

    // Sets the decoder's caps from the selected section of the settings.
    void Apply(const Selvane::SettingXML& setting);

private:
    // The key's value when it is a usable cap; otherwise the fallback, with
    // a configuration error for a value that is there but unusable.
    std::size_t Read(const Selvane::SettingXML& setting, const char* key, std::size_t most, std::size_t fallback);

    std::set<std::string> m_reported;
};
}
