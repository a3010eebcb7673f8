/*
 * Tests the verify code model and the static helpers next to it. The model is stepped by hand with
 * Process against loopback ports where nothing listens, or against the fake platform's verify
 * server, and each test checks its states and its owner callbacks. The other tests cover
 * standalone conversions: how picture bytes land on PNG pixels, how a login code is decoded into a
 * type and account bytes, and the exact text of the web device request body.
 */
#include "Selvane/DeviceUtility.h"
#include "Selvane/NetComp.h"
#include "Selvane/VerifyCodeModel.h"

#include "TestSupport/FakePlatform.h"

#include "Orrin/Sha256.h"
#include "cocos2d/Image.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using Selvane::NetComp;
using Selvane::VerifyCodeModel;

// A loopback port where nothing listens.
std::int32_t ClosedPort()
{
    // Binding to port 0 lets the system pick a free port, and getsockname reads it back. Closing
    // the socket then leaves that port with no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct RecordingCallbacks : Selvane::VerifyCodeModelCallbacks
{
    // Counts how often the owner is told that no server could be reached.
    void OnConnectFailed() override { ++failures; }
    int failures = 0;
};

TEST(VerifyCodeModelTest, TwoUnreachableServersAreMarkedOneStepEachAndTheThirdTellsTheOwnerOnce)
{
    RecordingCallbacks callbacks;
    VerifyCodeModel model(&callbacks, {{"127.0.0.1", ClosedPort()}, {"127.0.0.1", ClosedPort()}});
    // The picker always chooses the first server, so any other server can only be used through the
    // rule for marked servers.
    model.SetPicker([] { return 0; });
    model.Reset();
    model.Process();
    ASSERT_EQ(VerifyCodeModel::VM_CONNECT, model.GetState());
    // The second step marks the first server as failed. The third step's pick falls on that marked
    // server, so it tries the second one instead, which also fails.
    model.Process();
    model.Process();
    EXPECT_EQ(VerifyCodeModel::VM_CONNECT, model.GetState());
    EXPECT_EQ(0, callbacks.failures);
    // With both servers marked, the next step reports NO_SERVER and calls OnConnectFailed exactly
    // once.
    model.Process();
    EXPECT_EQ(VerifyCodeModel::VM_NO_SERVER, model.GetState());
    EXPECT_EQ(1, callbacks.failures);
    // Then it starts over with both servers unmarked.
    model.Process();
    EXPECT_EQ(VerifyCodeModel::VM_START, model.GetState());
    EXPECT_EQ(1, callbacks.failures);
}

TEST(VerifyCodeModelSlowTest, APickOfAMarkedServerTakesTheOtherInTheSameStepAndFetchesThePicture)
{
    TestSupport::FakePlatform platform;
    RecordingCallbacks callbacks;
    VerifyCodeModel model(&callbacks, {{"127.0.0.1", ClosedPort()}, {"127.0.0.1", platform.Verify().Port()}});
    model.SetPicker([] { return 0; });
    model.Reset();
    model.Process();
    model.Process(); // the first server fails and is marked
    ASSERT_EQ(VerifyCodeModel::VM_CONNECT, model.GetState());
    // The second server is reachable, so the connection opens within this same step and the
    // picture is requested.
    model.Process(); // the pick falls on it again: the other one is used
    ASSERT_EQ(VerifyCodeModel::VM_WAIT_PICTURE, model.GetState());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (model.GetState() == VerifyCodeModel::VM_WAIT_PICTURE && std::chrono::steady_clock::now() < deadline)
    {
        model.Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(VerifyCodeModel::VM_PICTURE, model.GetState());
    // The fake builds its picture from 4321, the same number that is later submitted as the
    // answer.
    const auto expected = TestSupport::FakePlatform::VerifyPicture(4321);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), model.GetPicture().begin()));
    EXPECT_EQ(0, callbacks.failures);

    // An account of more than 19 characters is cut, keeping its zero byte.
    ASSERT_TRUE(model.SubmitAnswer("tester" + std::string(20, 'x'), 4321));
    // The answer goes out as the model is stepped.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<TestSupport::PlatformFrame> answer;
    // The answer is sent from Process, so the model must be stepped while waiting for frame 11 to
    // arrive.
    while (!(answer = platform.Verify().WaitForFrame(11, std::chrono::milliseconds(1))) &&
           std::chrono::steady_clock::now() < deadline)
        model.Process();
    ASSERT_TRUE(answer);
    ASSERT_EQ(24u, answer->payload.size());
    EXPECT_EQ(0, answer->payload[19]);
    EXPECT_EQ("tester" + std::string(13, 'x'), std::string(reinterpret_cast<const char*>(answer->payload.data())));
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (model.GetState() == VerifyCodeModel::VM_PICTURE && std::chrono::steady_clock::now() < deadline)
    {
        model.Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The server refused the cut name.
    EXPECT_EQ(VerifyCodeModel::VM_REFUSED, model.GetState());
}

TEST(VerifyCodeModelTest, AnAnswerWithoutAReadyConnectionIsNotSentAndStartsOver)
{
    RecordingCallbacks callbacks;
    VerifyCodeModel model(&callbacks, {{"127.0.0.1", ClosedPort()}, {"127.0.0.1", ClosedPort()}});
    // No picker is set and both ports are closed, so no connection can be ready when the answer is
    // submitted.
    model.Reset();
    model.Process();
    // A refused answer sends nothing and also puts the model back to START.
    EXPECT_FALSE(model.SubmitAnswer("tester", 1));
    EXPECT_EQ(VerifyCodeModel::VM_START, model.GetState());
}

// Which server byte gives which picture pixel: four bands of 16 columns,
// stored right to left.
TEST(VerifyPictureTest, BytesMapToPixelsBandByBandFromTheRight)
{
    struct Case
    {
        std::size_t byte;
        int x;
        int y;
    };
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "verify-picture-test.png";
    // Bytes come in bands of 384, each covering 16 columns by 24 rows, starting from the rightmost
    // band. For example, byte 785 falls in band 2 at offset 17 = 1×16+1, which gives x = 16+1 = 17
    // and y = 1.
    for (const Case& c :
        {Case{1152, 0, 0}, Case{0, 48, 0}, Case{383, 63, 23}, Case{1535, 15, 23}, Case{768 + 17, 17, 1}})
    {
        SCOPED_TRACE(c.byte);
        std::array<unsigned char, VerifyCodeModel::PictureSize> picture{};
        picture.fill(0x10);
        // A 0xFF byte must come out as a pixel with red 0, while the 0x10 background comes out as
        // 255. Every pixel is fully opaque.
        picture[c.byte] = 0xFF;
        ASSERT_TRUE(NetComp::SaveVerifyPicture(picture, path.string()));
        std::ifstream file(path, std::ios::binary);
        std::vector<unsigned char> png((std::istreambuf_iterator<char>(file)), {});
        cocos2d::Image image;
        ASSERT_TRUE(image.initWithImageData(png.data(), png.size()));
        ASSERT_EQ(64, image.getWidth());
        ASSERT_EQ(24, image.getHeight());
        int dark = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 64; ++x)
            {
                const unsigned char* pixel = &image.getRGBA()[static_cast<std::size_t>((y * 64 + x) * 4)];
                if (pixel[0] == 0)
                {
                    ++dark;
                    EXPECT_EQ(c.x, x);
                    EXPECT_EQ(c.y, y);
                }
                else
                    EXPECT_EQ(255, pixel[0]);
                EXPECT_EQ(255, pixel[3]);
            }
        EXPECT_EQ(1, dark);
    }
    std::filesystem::remove(path);
}

TEST(LoginCodeTest, TheTypeAndAccountBytesComeFromTheCode)
{
    struct Case
    {
        std::string code;
        bool valid;
        std::uint32_t type;
        std::string firstBytes;
    };
    // After the two-character type prefix, the code holds 64 hex digits, which decode to the 32
    // account bytes. The cases show that "01" gives type 99, that lowercase hex or a non-hex digit
    // is refused, that 63 digits are refused, and that text after the 64 digits is ignored.
    const std::string hex = "0A1B" + std::string(60, 'F');
    const std::vector<Case> cases = {
        {"01" + hex, true, 99, "\x0A\x1B"},
        {"02" + hex, true, 2, "\x0A\x1B"},
        {"00" + hex, true, 0, "\x0A\x1B"},
        {"xy" + hex, false, 0, ""},
        {"0A" + hex, false, 0, ""},
        {"02" + hex + "trailing", true, 2, "\x0A\x1B"},
        {"02" + hex.substr(1), false, 0, ""},
        {"02" + std::string(63, 'F') + "g", false, 0, ""},
        {"02" + std::string(63, 'F') + "a", false, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The type starts at 77 so that a decode that wrote nothing would show up.
        std::uint32_t type = 77;
        std::string name;
        ASSERT_EQ(c.valid, NetComp::DecodeLoginCode(c.code, type, name));
        if (!c.valid)
            continue;
        EXPECT_EQ(c.type, type);
        ASSERT_EQ(32u, name.size());
        EXPECT_EQ(c.firstBytes, name.substr(0, 2));
        EXPECT_EQ(std::string(30, '\xFF'), name.substr(2));
    }
}

TEST(WebDeviceRequestTest, TheBodyListsItsKeysInByteOrderWithTheCheckCodeOverIdTimeAndConstant)
{
    const std::string body = Selvane::DeviceUtility::WebDeviceRequestBody(
        "dev", "app", "inst", "00-11-22-33-44-55", static_cast<std::uint32_t>(-1), "1700000000000", "K");
    // The check code is the SHA-256 hex digest of the device id, then the time, then the constant,
    // joined with nothing between them.
    const std::string check = Orrin::Sha256HexDigest("dev1700000000000K");
    // The keys are in byte order, so "mode" comes after the capitalised keys. A mode of -1 cast to
    // 32 bits prints as 4294967295, and the body ends in a newline.
    EXPECT_EQ(
        "{\"CheckCode\":\"" + check +
            "\",\"DeviceInfo\":{\"MAC\":\"00-11-22-33-44-55\",\"Model\":\"\",\"OS\":\"WIN32\",\"OSVersion\":\"\"},"
            "\"GameNo\":3012,\"Platform\":0,\"Time\":\"1700000000000\",\"WebAppStorageInstallationID\":\"app\","
            "\"WebDeviceID\":\"dev\",\"WebDeviceStorageInstallationID\":\"inst\",\"mode\":4294967295}\n",
        body);
}
}
