/*
 * Tests the configuration sections: the compiled-in defaults reached through
 * Configuration::GetSection, and sections built from definition tables with ConfigSection::Init,
 * which registers them in the process-wide ConfigManager. Section and value names match without
 * regard to case. Values are held in a std::variant, so reading one as the wrong kind throws
 * std::bad_variant_access, while missing names throw Orrin::Exception. A failure is traced first
 * by the layer that raised it and then by the section or configuration call it passes through, and
 * the exception arrives unchanged.
 */
#include "Vl2/Configuration.h"

#include "TestSupport/TraceCapture.h"

#include "Orrin/Exception.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>
#include <vector>

namespace
{
using Vl2::ConfigSection;
using Vl2::Configuration;
using Vl2::ConfigValueDefinition;

using Lines = std::vector<std::string>;

// Read while the program's statics are built, before main: the sections do
// not wait for any other source file's initialisation.
const std::uint32_t PollingIntervalAtStart =
    Configuration::GetSection("UserClient").GetUintValue("SocketPollingInterval");

TEST(ConfigurationTest, SectionsAreReadableDuringStaticInitialisation)
{
    // This matches the compiled default, so the section was already readable when the static above
    // ran.
    EXPECT_EQ(20u, PollingIntervalAtStart);
}

// isBool picks GetBoolValue over GetUintValue, and for a flag any nonzero expected value means
// true.
struct CompiledValue
{
    const char* section;
    const char* value;
    bool isBool;
    std::uint32_t expected;
};

TEST(ConfigurationTest, EverySectionHoldsItsCompiledDefaults)
{
    const std::vector<CompiledValue> values = {
        {"VlLoginTransceiver", "NumSocketBuffers", false, 2},
        {"VlLoginTransceiver", "ConnectTimeout", false, 10000},
        {"UserClient", "SocketPollingInterval", false, 20},
        {"UserClient", "DisableKeepAlive", true, 0},
        {"UserClient", "QuietDisconnectTrace", true, 0},
        {"LoginTransceiver", "BaseId", false, 4294967295u},
        {"LoginTransceiver", "NumSocketBuffers", false, 2},
        {"LoginTransceiver", "ConnectTimeout", false, 10000},
        {"BaseTransceiver", "DisabledFlowControl", true, 0},
        {"BaseTransceiver", "ConnectTimeout", false, 10000},
        {"BaseTransceiver", "NumSocketBuffers", false, 30},
        {"BaseTransceiver", "NumReceivePackets", false, 500},
        {"UserClientManager", "EnableGameClientCmdFileLog", true, 0},
    };
    for (const CompiledValue& v : values)
    {
        SCOPED_TRACE(std::string(v.section) + "." + v.value);
        const ConfigSection section = Configuration::GetSection(v.section);
        if (v.isBool)
            EXPECT_EQ(v.expected != 0, section.GetBoolValue(v.value));
        else
            EXPECT_EQ(v.expected, section.GetUintValue(v.value));
    }
}

// Any mix of case reaches the same section and the same value.
TEST(ConfigurationTest, NamesMatchWhateverTheirCase)
{
    EXPECT_EQ(10000u, Configuration::GetSection("BaseTransceiver").GetUintValue("connecttimeout"));
    EXPECT_EQ(30u, Configuration::GetSection("BASETRANSCEIVER").GetUintValue("NUMSOCKETBUFFERS"));
    EXPECT_EQ(20u, Configuration::GetSection("userClient").GetUintValue("socketPollingInterval"));
}

TEST(ConfigurationTest, ReadingAnotherKindTracesAndThrowsTheVariantError)
{
    TestSupport::TraceCapture trace;
    const ConfigSection section = Configuration::GetSection("BaseTransceiver");
    // The count and the flag are stored as different variant alternatives, so reading one as the
    // other fails inside std::get, and only the section layer traces it.
    EXPECT_THROW(section.GetBoolValue("ConnectTimeout"), std::bad_variant_access);
    EXPECT_THROW(section.GetUintValue("DisabledFlowControl"), std::bad_variant_access);
    EXPECT_EQ((Lines{
                  "3 FAIL: Vl2::ConfigSection::GetBoolValue",
                  "2   sectionName: BaseTransceiver, valueName: ConnectTimeout",
                  "3 FAIL: Vl2::ConfigSection::GetUintValue",
                  "2   sectionName: BaseTransceiver, valueName: DisabledFlowControl",
              }),
        trace.LevelLines());
}

TEST(ConfigurationTest, AMissingValueTracesBothLayersAndThrowsInvalidOperation)
{
    TestSupport::TraceCapture trace;
    try
    {
        Configuration::GetSection("UserClient").GetUintValue("NoSuchValue");
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        // The exception still names the inner function, so the section layer traces it and lets it
        // through rather than raising its own.
        EXPECT_EQ("Vl2::ConfigValueCollection::GetValue", e.GetFunction());
        EXPECT_EQ("Invalid operation", e.GetMessage());
    }
    EXPECT_EQ((Lines{
                  "3 FAIL: Vl2::ConfigValueCollection::GetValue - Value not found",
                  "2   valueName: NoSuchValue",
                  "3 FAIL: Vl2::ConfigSection::GetUintValue",
                  "2   sectionName: UserClient, valueName: NoSuchValue",
              }),
        trace.LevelLines());
}

TEST(ConfigurationTest, AMissingSectionTracesBothLayersAndThrowsInvalidOperation)
{
    TestSupport::TraceCapture trace;
    try
    {
        Configuration::GetSection("NoSuchSection");
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        EXPECT_EQ("Vl2::ConfigManager::GetSection", e.GetFunction());
        EXPECT_EQ("Invalid operation", e.GetMessage());
    }
    // This follows the same two-layer pattern: the manager traces first, then
    // Configuration::GetSection.
    EXPECT_EQ((Lines{
                  "3 FAIL: Vl2::ConfigManager::GetSection - Section not found",
                  "2   sectionName: NoSuchSection",
                  "3 FAIL: Vl2::Configuration::GetSection",
                  "2   sectionName: NoSuchSection",
              }),
        trace.LevelLines());
}

TEST(ConfigurationTest, TablesBuildEveryKindAndTheFirstDefinitionOfANameWins)
{
    static constexpr float ratio = 1.5f;
    // Duplicate names compare without case, and the first, Count with 3, is kept along with its
    // spelling. Flag's word 2 reads true, Offset's all-ones word comes back as std::int32_t -1,
    // Ratio is read through its pointer, and the texts become std::string and std::u16string
    // values.
    const std::array<ConfigValueDefinition, 9> table{{
        {7, "Count", {.word = 3}},
        {7, "COUNT", {.word = 4}},
        {6, "Flag", {.word = 2}},
        {8, "Offset", {.word = 0xFFFFFFFF}},
        {9, "Ratio", {.real = &ratio}},
        {10, "Name", {.text = "abc"}},
        {11, "Wide", {.wideText = u"\u00e9t\u00e9"}},
        {2, "Undefined", {.word = 9}},
        {5, "UndefinedWide", {}},
    }};
    ConfigSection section;
    // Each test uses its own section name, because Init registers the section in the shared
    // ConfigManager for the whole process.
    section.Init("KindsUnderTest", table);
    EXPECT_EQ(3u, section.GetUintValue("count"));
    EXPECT_TRUE(section.GetBoolValue("Flag"));

    // The implementation behind the handle exposes each stored name, kind and variant value.
    const Vl2::ConfigSectionImpl& impl = *Vl2::ConfigManager::Instance().GetSection("KindsUnderTest");
    EXPECT_EQ("Count", impl.GetValue("COUNT").name);
    EXPECT_EQ(-1, std::get<std::int32_t>(impl.GetValue("Offset").value));
    EXPECT_EQ(Vl2::CVT_FLOAT, impl.GetValue("Ratio").type);
    EXPECT_EQ(1.5f, std::get<float>(impl.GetValue("Ratio").value));
    EXPECT_EQ("abc", std::get<std::string>(impl.GetValue("Name").value));
    EXPECT_EQ(u"\u00e9t\u00e9", std::get<std::u16string>(impl.GetValue("Wide").value));
}

TEST(ConfigurationTest, AValueWithoutDefaultIsPresentButNeverReadable)
{
    // Definitions like these declare a name without a default: HasValue finds it, yet both reads
    // below throw.
    const std::array<ConfigValueDefinition, 2> table{{
        {1, "Declared", {.word = 9}},
        {0, "DeclaredFlag", {}},
    }};
    ConfigSection section;
    section.Init("UndefinedUnderTest", table);
    const Vl2::ConfigSectionImpl& impl = *Vl2::ConfigManager::Instance().GetSection("UndefinedUnderTest");
    EXPECT_TRUE(impl.HasValue("declared"));
    EXPECT_TRUE(impl.HasValue("DECLAREDFLAG"));

    TestSupport::TraceCapture trace;
    EXPECT_THROW(section.GetUintValue("Declared"), Orrin::Exception);
    EXPECT_THROW(section.GetBoolValue("DeclaredFlag"), Orrin::Exception);
    EXPECT_EQ((Lines{
                  "3 FAIL: Vl2::ConfigValueCollection::GetValue - Value not defined yet",
                  "2   valueName: Declared",
                  "3 FAIL: Vl2::ConfigSection::GetUintValue",
                  "2   sectionName: UndefinedUnderTest, valueName: Declared",
                  "3 FAIL: Vl2::ConfigValueCollection::GetValue - Value not defined yet",
                  "2   valueName: DeclaredFlag",
                  "3 FAIL: Vl2::ConfigSection::GetBoolValue",
                  "2   sectionName: UndefinedUnderTest, valueName: DeclaredFlag",
              }),
        trace.LevelLines());
}

TEST(ConfigurationTest, ASecondInitOfARegisteredNameKeepsTheRegisteredSection)
{
    // ConfigUint builds an unsigned definition from a name and a value.
    const std::array<ConfigValueDefinition, 1> table{{Vl2::ConfigUint("ConnectTimeout", 1)}};
    ConfigSection own;
    // This name differs from the compiled section's only by case. The handle reads its own table,
    // yet the registry keeps the compiled section for that name.
    own.Init("basetransceiver", table);
    EXPECT_EQ(1u, own.GetUintValue("ConnectTimeout"));
    EXPECT_EQ(10000u, Configuration::GetSection("BaseTransceiver").GetUintValue("ConnectTimeout"));

    // Init again: the handle lets go of its old section and refers to the new one
    const std::array<ConfigValueDefinition, 1> other{{Vl2::ConfigUint("ConnectTimeout", 2)}};
    own.Init("BaseTransceiver", other);
    EXPECT_EQ(2u, own.GetUintValue("ConnectTimeout"));
}

TEST(ConfigurationTest, AnUnknownDefinitionCodeFailsTheInit)
{
    // Code 12 is the unknown one, and the valid entry before it does not save the section.
    const std::array<ConfigValueDefinition, 2> table{{
        {7, "Fine", {.word = 1}},
        {12, "Broken", {.word = 1}},
    }};
    TestSupport::TraceCapture trace;
    ConfigSection section;
    try
    {
        section.Init("BrokenUnderTest", table);
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        // The constructor throws without tracing; Init adds its own trace and lets the exception
        // through unchanged.
        EXPECT_EQ("Vl2::ConfigSectionImpl::ConfigSectionImpl", e.GetFunction());
        EXPECT_EQ("Not reached", e.GetMessage());
    }
    EXPECT_EQ((Lines{
                  "3 FAIL: Vl2::ConfigSection::Init - Create ConfigSection failed",
                  "2   sectionName: BrokenUnderTest",
              }),
        trace.LevelLines());
    // A failed Init registers nothing, so the name stays unknown.
    EXPECT_THROW(Configuration::GetSection("BrokenUnderTest"), Orrin::Exception);
}
}
