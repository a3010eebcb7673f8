/*
 * Tracks a hold over damaged pictures. Start copies the last converted RGBA picture only at the
 * first damage of a hold, and CorruptPicture counts damaged pictures in a row toward a decoder
 * flush. GoodPicture resets that count and ends the hold on a key picture or once the limit has
 * passed.
 */
#include "SrtStream/SrtStreamPictureHold.h"

#include "SrtStream/SrtStreamDecodeSession.h"

#include <cstddef>

namespace Selvane
{
void SrtStreamPictureHold::Start(const std::uint8_t* last, int width, int height, std::int64_t nowMs)
{
    if (m_holding)
        return;
    m_holding = true;
    m_startMs = nowMs;
    if (!last || !IsValidPictureSize(width, height))
    {
        // Nothing was converted before the damage: there is nothing to keep.
        m_held.clear();
        m_heldWidth = 0;
        m_heldHeight = 0;
        return;
    }
    // Four bytes per pixel; 1920×1080 copies 8294400 bytes.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    m_held.assign(last, last + size);
    m_heldWidth = width;
    m_heldHeight = height;
}

void SrtStreamPictureHold::CorruptPacket(const std::uint8_t* last, int width, int height, std::int64_t nowMs)
{
    Start(last, width, height, nowMs);
}

bool SrtStreamPictureHold::CorruptPicture(const std::uint8_t* last, int width, int height, std::int64_t nowMs)
{
    Start(last, width, height, nowMs);
    // With FlushAfterCorrupt 5, calls one to four return false, and the fifth returns true and
    // resets the count.
    if (++m_corruptInARow < FlushAfterCorrupt)
        return false;
    m_corruptInARow = 0;
    return true;
}

SrtStreamPictureHold::Show SrtStreamPictureHold::GoodPicture(bool key, std::int64_t nowMs)
{
    m_corruptInARow = 0;
    if (!m_holding)
        return Show::Picture;
    // The limit is strict: exactly 3000 ms still holds.
    if (key || nowMs - m_startMs > HoldLimitMs)
    {
        m_holding = false;
        return Show::Picture;
    }
    return m_held.empty() ? Show::Nothing : Show::Held;
}
}
