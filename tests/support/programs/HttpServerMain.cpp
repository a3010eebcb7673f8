// Serves a folder over HTTP on 127.0.0.1 for the demo until SIGINT or SIGTERM.
//   http_test_server --root <folder> [--prefix /] [--port-file <file>]
// Prints the base address on the first line of standard output.
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ServerCommandLine.h"
#include "TestSupport/StopSignals.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    std::string root;
    std::string prefix = "/";
    std::string portFile;
    TestSupport::ServerCommandLine commandLine(
        "http_test_server", "usage: http_test_server --root <folder> [--prefix /] [--port-file <file>]");
    commandLine.Text("--root", root);
    commandLine.Text("--prefix", prefix);
    commandLine.Text("--port-file", portFile);
    if (auto exitCode = commandLine.Parse(argc, argv))
        return *exitCode;
    if (root.empty())
        return commandLine.Wrong("--root is missing");
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        return commandLine.Fail(root + " is not a folder" + (error ? ": " + error.message() : std::string()));

    const sigset_t stopSignals = TestSupport::BlockStopSignals();

    TestSupport::HttpTestServer server;
    server.ServeFolder(prefix, root);
    std::cout << server.Url("/") << std::endl;
    if (!commandLine.WritePortFile(portFile, std::to_string(server.Port()) + "\n"))
        return 1;

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}
