// Serves a folder over HTTP on 127.0.0.1 for the demo until SIGINT or SIGTERM.
//   http_test_server --root <folder> [--prefix /] [--port <n>] [--port-file <file>]
// Listens on the given port, or on one the system picks; prints the base
// address on the first line of standard output.
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ServerCommandLine.h"
#include "TestSupport/StopSignals.h"

#include <boost/system/system_error.hpp>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    std::string root;
    std::string prefix = "/";
    std::string portFile;
    long long port = 0;
    TestSupport::ServerCommandLine commandLine("http_test_server",
        "usage: http_test_server --root <folder> [--prefix /] [--port <n>] [--port-file <file>]");
    commandLine.Text("--root", root);
    commandLine.Text("--prefix", prefix);
    commandLine.Whole("--port", 0, UINT16_MAX, port);
    commandLine.Text("--port-file", portFile);
    if (auto exitCode = commandLine.Parse(argc, argv))
        return *exitCode;
    if (root.empty())
        return commandLine.Wrong("--root is missing");
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        return commandLine.Fail(root + " is not a folder" + (error ? ": " + error.message() : std::string()));

    const sigset_t stopSignals = TestSupport::BlockStopSignals();

    std::unique_ptr<TestSupport::HttpTestServer> server;
    try
    {
        server = std::make_unique<TestSupport::HttpTestServer>(static_cast<std::uint16_t>(port));
    }
    catch (const boost::system::system_error& error)
    {
        return commandLine.Fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.code().message());
    }
    server->ServeFolder(prefix, root);
    std::cout << server->Url("/") << std::endl;
    if (!commandLine.WritePortFile(portFile, std::to_string(server->Port()) + "\n"))
        return 1;

    int received = 0;
    sigwait(&stopSignals, &received);
    server->Stop();
    return 0;
}
