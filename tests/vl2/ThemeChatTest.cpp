/*
 * Checks that serializing a ThemeChat throws when kind exceeds 16 bits or display exceeds 8 bits.
 */
#include "Vl2/ThemeChat.h"

#include "Orrin/Exception.h"
#include "Orrin/Serialization.h"

#include <gtest/gtest.h>

namespace
{
TEST(ThemeChatTest, KindAndDisplayBeyondTheirWidthAreRefused)
{
    unsigned char buffer[64];
    Vl2::ThemeChat wideKind;
    wideKind.kind = 0x10000;
    Vl2::ThemeChat wideDisplay;
    wideDisplay.display = 256;
    for (const Vl2::ThemeChat& chat : {wideKind, wideDisplay})
    {
        Orrin::MemoryWriter writer(buffer, sizeof buffer);
        EXPECT_THROW(Serialize(writer, chat), Orrin::Exception);
        // The range check runs before any byte is written.
        EXPECT_EQ(0u, writer.GetBytesWritten());
    }
}
}
