/*
 * Checks IpAddress parsing and printing. Accepted texts may have surrounding whitespace, empty dot
 * pieces, a leading '+' or leading zeros, or be the names LocalHost or ANY in any letter case. The
 * value holds the first number in the top byte. A refused text throws "Invalid operation", traces
 * a FAIL line and the text, and leaves the previous address in place. IpEndpoint prints as
 * address:port.
 */
#include "Orrin/IpAddress.h"

#include "Orrin/Exception.h"
#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Orrin::IpAddress;

TEST(IpAddressTest, AcceptedTextsGiveTheNormalForm)
{
    struct Case
    {
        const char* text;
        std::uint32_t value;
        const char* normal;
    };
    const Case cases[] = {
        {" 10.0.0.1\t", 0x0A000001, "10.0.0.1"},
        {"10..0.0.1", 0x0A000001, "10.0.0.1"},
        {".10.0.0.1.", 0x0A000001, "10.0.0.1"},
        {"LocalHost", 0x7F000001, "127.0.0.1"},
        {"ANY", 0, "0.0.0.0"},
        {"255.255.255.255", 0xFFFFFFFF, "255.255.255.255"},
        {"+7.010.0.1", 0x070A0001, "7.10.0.1"},
        {"192.168.000.001", 0xC0A80001, "192.168.0.1"},
    };
    for (const Case& c : cases)
    {
        IpAddress address(c.text);
        EXPECT_EQ(c.value, address.GetValue()) << c.text;
        EXPECT_EQ(c.normal, address.ToString()) << c.text;
    }
    EXPECT_EQ("0.0.0.0", IpAddress().ToString());
    EXPECT_EQ(0u, IpAddress().GetValue());
}

TEST(IpAddressTest, RefusedTextsTraceAndKeepTheOldAddress)
{
    const char* const refused[] = {
        "10.0.0", "10.0.0.256", "10.0.0.1.5", "a.b.c.d", "10.0.0.-1", "10.0.0.1a", "", "local host", "1 0.0.0.1"};
    for (const char* text : refused)
    {
        // Each round starts from a known address, so the checks after the throw prove the failed
        // call left it unchanged.
        IpAddress address("1.2.3.4");
        TestSupport::TraceCapture capture;
        try
        {
            address.InitFromString(text);
            ADD_FAILURE() << "accepted: " << text;
        }
        catch (const Orrin::Exception& e)
        {
            EXPECT_EQ("Invalid operation", e.GetMessage());
            EXPECT_EQ("Orrin::IpAddress::InitFromString", e.GetFunction());
        }
        // The FAIL line is level 3, and the detail line is level 2, indented, with the refused
        // text.
        EXPECT_EQ((std::vector<std::string>{"3 FAIL: Orrin::IpAddress::InitFromString - Not a valid IP address",
                      "2   address: " + std::string(text)}),
            capture.LevelLines());
        EXPECT_EQ("1.2.3.4", address.ToString());
        EXPECT_EQ(0x01020304u, address.GetValue());
    }
}

TEST(IpAddressTest, EndpointText)
{
    const Orrin::IpEndpoint endpoint(IpAddress("192.168.0.1"), 8080);
    EXPECT_EQ("192.168.0.1:8080", endpoint.ToString());
    EXPECT_EQ("192.168.0.1", endpoint.GetAddress().ToString());
    EXPECT_EQ("0.0.0.0:0", Orrin::IpEndpoint().ToString());
}
}
