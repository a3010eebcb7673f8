#pragma once

#include <cstdint>
#include <vector>

namespace Selvane
{
// What the decoder shows while pictures arrive damaged. A damaged packet or
// picture starts a hold that keeps a copy of the last converted picture; the
// good pictures after it are covered by that copy until a key picture comes or
// the hold has lasted more than 3 s. The fifth damaged picture in a row asks
// for the decoder to be flushed, and the count starts again; damaged packets
// never reach the decoder and are not counted. Times are milliseconds of one
// clock. Owned by one decode thread.
class SrtStreamPictureHold
{
public:
    static constexpr std::int64_t HoldLimitMs = 3000;
    static constexpr int FlushAfterCorrupt = 5;

    enum class Show
    {
        Picture, // the good picture itself
        Held,    // the held copy in its place
        Nothing, // held, with no picture to keep from before the damage
    };

    // A damaged packet. last is the last converted picture (width × height
    // RGBA pixels), or null when there is none yet.
    void CorruptPacket(const std::uint8_t* last, int width, int height, std::int64_t nowMs);
    // A damaged picture; true when the decoder is to be flushed now.
    bool CorruptPicture(const std::uint8_t* last, int width, int height, std::int64_t nowMs);
    // A good picture: shown, or covered while the hold lasts.
    Show GoodPicture(bool key, std::int64_t nowMs);

    bool IsHolding() const { return m_holding; }
    const std::vector<std::uint8_t>& Held() const { return m_held; }
    int HeldWidth() const { return m_heldWidth; }
    int HeldHeight() const { return m_heldHeight; }

private:
    // Keeps the picture when no hold runs yet; a running hold keeps its copy.
    void Start(const std::uint8_t* last, int width, int height, std::int64_t nowMs);

    bool m_holding = false;
    std::int64_t m_startMs = 0;
    int m_corruptInARow = 0;
    std::vector<std::uint8_t> m_held;
    int m_heldWidth = 0;
    int m_heldHeight = 0;
};
}
