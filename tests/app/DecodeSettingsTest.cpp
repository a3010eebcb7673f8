/*
 * Checks that the image decoder's two process-wide caps, maximum pixels and maximum chunk bytes,
 * follow the imageMaxPixels and imageMaxChunkBytes keys of the selected settings section. In the
 * first test, the downloaded settings replace the shipped ones, and the test checks that their
 * caps hold once the environment is ready. The second test ships ten sections, makes the download
 * fail, and switches through the sections twice. After each switch it checks both caps and whether
 * small pictures decode, and it checks that each bad value is traced as a warning on the first
 * pass only. The fixture gathers those traces and puts the default caps back afterwards.
 */
#include "ClientFrameworkFixture.h"

#include "Quorvel/DecodeSettings.h"

#include "TestSupport/PngBuilder.h"
#include "TestSupport/TraceCapture.h"

#include "Orrin/Trace.h"
#include "cocos2d/Image.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace
{
using cocos2d::Image;

// The testing settings URL for version folder 0.0.0. DeviceUtilityTest shows 0.0.0 as the version
// and folder when no manifest is installed.
const char TestingPath[] = "/Game/Kesh_mobile_test/data/0.0.0/Selvane/SelvaneLua/Setting.xml";
// A default-constructed DecodeLimits, whose caps are what a missing or refused value falls back
// to.
const Image::DecodeLimits Defaults;

std::string Section(const std::string& name, const std::string& maxPixels, const std::string& maxChunkBytes)
{
    std::string keys;
    if (!maxPixels.empty())
        keys += "<imageMaxPixels>" + maxPixels + "</imageMaxPixels>";
    if (!maxChunkBytes.empty())
        keys += "<imageMaxChunkBytes>" + maxChunkBytes + "</imageMaxChunkBytes>";
    return "<" + name + "><loginIP>127.0.0.1</loginIP>" + keys + "</" + name + ">";
}

bool Decodes(std::uint32_t width, std::uint32_t height)
{
    // Four bytes per pixel, as RGBA. The result says whether the decoder accepts the picture under
    // the caps in force at the moment.
    std::string png = TestSupport::EncodePng(width, height, std::vector<unsigned char>(width * height * 4, 0x80));
    Image image;
    return image.initWithImageData(reinterpret_cast<const unsigned char*>(png.data()), png.size());
}

// The client over a scratch installation whose settings carry the decoder's
// caps; the caps go back to the defaults afterwards, as they are process-wide.
class DecodeSettingsSlowTest : public ClientFrameworkTest
{
protected:
    // The caps are process-wide, so a default DecodeLimits is restored for the tests that follow.
    ~DecodeSettingsSlowTest() override { Image::setDecodeLimits({}); }

    // The configuration errors traced so far.
    std::vector<std::string> Complaints() const
    {
        std::vector<std::string> complaints;
        for (const auto& line : trace.Lines())
            if (line.text.find("Quorvel::DecodeSettings") != std::string::npos)
            {
                // Every trace naming Quorvel::DecodeSettings must be a warning; other lines are
                // ignored.
                EXPECT_EQ(Orrin::Trace::LevelWarning, line.level) << line.text;
                complaints.push_back(line.text);
            }
        return complaints;
    }

    TestSupport::TraceCapture trace;
};

TEST_F(DecodeSettingsSlowTest, TheDownloadedSettingsCapDecodingBeforeTheEnvironmentIsReady)
{
    // The shipped section caps pixels at 100, the download at 6 pixels and 4096 chunk bytes. The
    // expectations below show that the download wins.
    Write("shipped/SelvaneLua/Setting.xml", "<Settings>" + Section("testing", "100", "") + "</Settings>");
    content.Route("GET", TestingPath, Reply("<Settings>" + Section("testing", "6", "4096") + "</Settings>"));
    ASSERT_TRUE(StartUntilReady("testing"));

    // The scripts start only once the environment is ready: by then the
    // downloaded caps hold.
    EXPECT_EQ(6u, Image::getDecodeLimits().maxPixels);
    EXPECT_EQ(4096u, Image::getDecodeLimits().maxChunkBytes);
    // 3×2 is 6 pixels, exactly the cap. 7×1 is 7 and 4×2 is 8, both over it.
    EXPECT_TRUE(Decodes(3, 2));
    EXPECT_FALSE(Decodes(7, 1));
    EXPECT_FALSE(Decodes(4, 2));
    // Valid values trace nothing.
    EXPECT_TRUE(Complaints().empty());
}

TEST_F(DecodeSettingsSlowTest, EachSelectedSectionSetsTheCapsOrTheirDefaults)
{
    struct Case
    {
        const char* section;
        const char* maxPixels; // "" leaves the key out
        const char* maxChunkBytes;
        std::size_t expectedPixels;
        // After a switch, a missing or refused value resets only its own cap to the default. In
        // valid4 and overflowing, the other cap keeps its given value. The largest row shows
        // 1073741823 pixels and 4294967295 chunk bytes accepted, and tooLarge shows the next value
        // of each refused.
        std::size_t expectedChunkBytes;
        // The keys complained about on the first pass, in the order their traces appear.
        std::vector<std::string> complainedKeys;
    };
    // Each erroneous row follows one that set the caps it spoils, so a cap
    // kept from the section before would show.
    const std::vector<Case> cases = {
        {"valid", "6", "4096", 6, 4096, {}},
        {"missing", "", "", Defaults.maxPixels, Defaults.maxChunkBytes, {}},
        {"valid2", "6", "4096", 6, 4096, {}},
        {"zero", "0", "0", Defaults.maxPixels, Defaults.maxChunkBytes, {"imageMaxPixels", "imageMaxChunkBytes"}},
        {"valid3", "8", "4096", 8, 4096, {}},
        {"garbage", "12abc", "-5", Defaults.maxPixels, Defaults.maxChunkBytes,
            {"imageMaxPixels", "imageMaxChunkBytes"}},
        {"valid4", "7", "", 7, Defaults.maxChunkBytes, {}},
        {"overflowing", "99999999999999999999999", "4096", Defaults.maxPixels, 4096, {"imageMaxPixels"}},
        {"largest", "1073741823", "4294967295", 1073741823, 4294967295, {}},
        {"tooLarge", "1073741824", "4294967296", Defaults.maxPixels, Defaults.maxChunkBytes,
            {"imageMaxPixels", "imageMaxChunkBytes"}},
    };
    // The empty testing section is what start-up selects, so no caps are set until the loop
    // switches. The 404 reply keeps the download from replacing these shipped sections.
    std::string settings = "<Settings><testing/>";
    for (const Case& row : cases)
        settings += Section(row.section, row.maxPixels, row.maxChunkBytes);
    settings += "</Settings>";
    Write("shipped/SelvaneLua/Setting.xml", settings);
    content.Route("GET", TestingPath, Reply("gone", 404));
    ASSERT_TRUE(StartUntilReady("testing"));

    // The second pass revisits every section and expects no new traces, so a bad value already
    // reported stays quiet even when its section is selected again.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& row : cases)
        {
            // Counts the traces so far, so that only the ones this switch causes are compared.
            const std::size_t complaintsBefore = Complaints().size();
            environment->SetEnvironment(row.section);
            ASSERT_EQ(row.section, environment->GetSetting()->GetTag());
            EXPECT_EQ(row.expectedPixels, Image::getDecodeLimits().maxPixels) << row.section;
            EXPECT_EQ(row.expectedChunkBytes, Image::getDecodeLimits().maxChunkBytes) << row.section;
            // A picture beyond the cap in force is refused; one within it decodes.
            EXPECT_EQ(row.expectedPixels >= 7, Decodes(7, 1)) << row.section;
            EXPECT_TRUE(Decodes(3, 2)) << row.section;

            // Each bad value is traced the first time it is met, and only then.
            std::vector<std::string> complaints = Complaints();
            complaints.erase(complaints.begin(), complaints.begin() + complaintsBefore);
            if (pass == 1)
            {
                EXPECT_EQ(std::vector<std::string>{}, complaints) << row.section;
                continue;
            }
            ASSERT_EQ(row.complainedKeys.size(), complaints.size()) << row.section;
            for (std::size_t i = 0; i < complaints.size(); ++i)
            {
                // Each complaint quotes the key's name and says "configuration error".
                EXPECT_NE(std::string::npos, complaints[i].find("\"" + row.complainedKeys[i] + "\""))
                    << row.section << ": " << complaints[i];
                EXPECT_NE(std::string::npos, complaints[i].find("configuration error")) << complaints[i];
            }
        }
}
}
