#pragma once

#include "TestSupport/FakePlatformServer.h"
#include "TestSupport/HttpTestServer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The platform as a client meets it at login, on loopback: the brand login
// server, the user client's login and base servers, a verify server and the
// web-device registration over HTTP. The brand server names the login server
// by address only ("127.0.0.2", on the brand server's own port), as the
// client keeps the port of its settings.
namespace TestSupport
{
struct FakePlatformAccount
{
    std::string account = "tester";
    std::string password = "secret1";
    // The code the verify picture shows.
    std::uint32_t verifyCode = 4321;
    std::uint32_t loginValue = 0x1234;
    // The guest device's master login code: type "02" and 32 bytes in hex.
    std::string guestLoginCode = "02" + std::string(64, 'A');

    // A login code as the platform hands one out: the type, then the record's
    // account span, a zero-terminated user name in its first 17 bytes and a
    // zero-terminated password in the other 15.
    static std::string LoginCode(const std::string& type, const std::string& userName, const std::string& password);
};

class FakePlatform
{
public:
    static constexpr const char* LoginAddress = "127.0.0.2";
    static constexpr const char* RegistrationPath = "/webdevice/register";
    static constexpr std::uint8_t WrongPasswordResult = 5;

    explicit FakePlatform(FakePlatformAccount account = {}, BaseRole base = {});
    ~FakePlatform();

    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakePlatformServer& Brand() { return *m_brand; }
    FakePlatformSession& Session() { return *m_session; }
    FakePlatformServer& Verify() { return *m_verify; }
    HttpTestServer& Http() { return m_http; }

    std::uint16_t BrandPort() const;
    std::string RegistrationUrl() const { return m_http.Url(RegistrationPath); }
    // How many answers the verify server judged right and wrong.
    int VerifyAccepted() const { return m_verifyAccepted; }
    int VerifyRefused() const { return m_verifyRefused; }

    // The settings a client needs for this platform, as one "Setting.xml"
    // section body.
    std::string SettingsSection(const std::string& initGameName = "Drovik") const;

    // The verify picture: the digits of the code as dark columns (any
    // fixed pattern serves the client).
    static Bytes VerifyPicture(std::uint32_t code);

    // A base server with a game room and services to play with: the theme
    // RoomTheme; its game command RoomSitCommand is answered with a plain
    // command, an observer command and a sequence piece, RoomExchangeCommand
    // with a currency exchange, RoomDealCommand with a dealt hand
    // (RoomHandReply, the 13 tiles and the drawn one as the robot player
    // numbers them); the service RoomService answers its command 1
    // with command 2; the finance service lists two prizes of kind 7 to grant.
    static constexpr const char* RoomTheme = "Drovik";
    static constexpr std::uint32_t RoomThemeId = 7;
    static constexpr std::uint8_t RoomSitCommand = 1;
    static constexpr std::uint8_t RoomPlainReply = 2;
    static constexpr std::uint8_t RoomObserverReply = 30;
    static constexpr std::uint8_t RoomObserverInner = 5;
    static constexpr std::uint8_t RoomSequenceReply = 40;
    static constexpr std::uint8_t RoomExchangeCommand = 3;
    static constexpr std::uint8_t RoomDealCommand = 4;
    static constexpr std::uint8_t RoomHandReply = 8;
    static constexpr std::uint32_t RoomService = 6;
    static BaseRole RoomRole();

private:
    FakePlatformAccount m_account;
    std::unique_ptr<FakePlatformServer> m_brand;
    std::unique_ptr<FakePlatformSession> m_session;
    std::unique_ptr<FakePlatformServer> m_verify;
    HttpTestServer m_http;
    std::atomic<int> m_verifyAccepted{0};
    std::atomic<int> m_verifyRefused{0};
};
}
