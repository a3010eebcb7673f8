// Serves a folder over HTTP on 127.0.0.1 for the demo until SIGINT or SIGTERM.
//   http_test_server --root <folder> [--prefix /] [--port-file <file>]
// Prints the base address on the first line of standard output.
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/StopSignals.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    std::string root;
    std::string prefix = "/";
    std::string portFile;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--root") == 0)
            root = argv[i + 1];
        else if (std::strcmp(argv[i], "--prefix") == 0)
            prefix = argv[i + 1];
        else if (std::strcmp(argv[i], "--port-file") == 0)
            portFile = argv[i + 1];
    }
    if (root.empty())
    {
        std::cerr << "usage: http_test_server --root <folder> [--prefix /] [--port-file <file>]\n";
        return 2;
    }

    const sigset_t stopSignals = TestSupport::BlockStopSignals();

    TestSupport::HttpTestServer server;
    server.ServeFolder(prefix, root);
    std::cout << server.Url("/") << std::endl;
    if (!portFile.empty())
        std::ofstream(portFile) << server.Port() << '\n';

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}
