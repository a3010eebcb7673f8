// Runs the fake platform on loopback for the client until SIGINT or SIGTERM:
// the brand login server, the user client's login and base servers, a verify
// server and the web-device registration over HTTP, with one scripted account,
// and a base server with a game room, a service and prizes to play with
// (FakePlatform::RoomRole).
//   platform_test_server [--account <name>] [--password <text>] [--verify-code <n>] [--port-file <file>]
// Prints "<role> <address>:<port>" lines (brand, login, base, verify) and
// "registration <url>", then "settings <Setting.xml section>"; the port file
// gets the same lines.
#include "TestSupport/FakePlatform.h"
#include "TestSupport/ServerCommandLine.h"
#include "TestSupport/StopSignals.h"

#include <csignal>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    TestSupport::FakePlatformAccount account;
    account.guestLoginCode = TestSupport::FakePlatformAccount::LoginCode("02", "guest-4f2a91", "d7Kq02xLm9");
    std::string portFile;
    long long verifyCode = account.verifyCode;
    TestSupport::ServerCommandLine commandLine("platform_test_server",
        "usage: platform_test_server [--account <name>] [--password <text>] [--verify-code <n>] [--port-file <file>]");
    commandLine.Text("--account", account.account);
    commandLine.Text("--password", account.password);
    commandLine.Whole("--verify-code", 0, UINT32_MAX, verifyCode);
    commandLine.Text("--port-file", portFile);
    if (auto exitCode = commandLine.Parse(argc, argv))
        return *exitCode;
    account.verifyCode = static_cast<std::uint32_t>(verifyCode);

    const sigset_t stopSignals = TestSupport::BlockStopSignals();

    TestSupport::FakePlatform platform(account, TestSupport::FakePlatform::RoomRole());
    std::ostringstream lines;
    lines << "brand 127.0.0.1:" << platform.BrandPort() << '\n';
    lines << "login " << TestSupport::FakePlatform::LoginAddress << ':' << platform.Session().Login().Port() << '\n';
    lines << "base 127.0.0.1:" << platform.Session().Base().Port() << '\n';
    lines << "verify 127.0.0.1:" << platform.Verify().Port() << '\n';
    lines << "registration " << platform.RegistrationUrl() << '\n';
    lines << "settings " << platform.SettingsSection() << '\n';
    std::cout << lines.str() << std::flush;
    if (!commandLine.WritePortFile(portFile, lines.str()))
        return 1;

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
