// Serves the `ffmpeg` command's SRT test stream (a test picture and a tone)
// on 127.0.0.1 for the demo, to one caller after another, until the callers
// are served or SIGINT or SIGTERM.
//   srt_test_server [--seconds <n>] [--callers <n>] [--port-file <file>]
// Prints the stream's address on the first line of standard output and
// writes its port to the file once the first listener is up. Ends with 3,
// and a line on standard error, when ffmpeg cannot listen for SRT callers.
#include "TestSupport/SrtStreamServer.h"
#include "TestSupport/StopSignals.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace
{
// Whether a stop signal is pending; takes it.
bool StopRequested(const sigset_t& stopSignals)
{
    timespec none{};
    return sigtimedwait(&stopSignals, nullptr, &none) > 0;
}
}

int main(int argc, char** argv)
{
    TestSupport::SrtStreamSource source;
    source.seconds = 10;
    int callers = 1;
    std::string portFile;
    for (int i = 1; i < argc; i += 2)
    {
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (std::strcmp(argv[i], "--seconds") == 0 && !value.empty())
            source.seconds = std::stod(value);
        else if (std::strcmp(argv[i], "--callers") == 0 && !value.empty())
            callers = std::stoi(value);
        else if (std::strcmp(argv[i], "--port-file") == 0 && !value.empty())
            portFile = value;
        else
        {
            std::cerr << "usage: srt_test_server [--seconds <n>] [--callers <n>] [--port-file <file>]\n";
            return 2;
        }
    }

    const sigset_t stopSignals = TestSupport::BlockStopSignals();

    const int port = TestSupport::SrtStreamServer::FreeUdpPort();
    for (int caller = 0; caller < callers; ++caller)
    {
        // Each listener serves one caller and ends; the next takes the same port.
        TestSupport::SrtStreamServer server(source, port);
        if (!server.Start())
        {
            if (caller == 0)
            {
                std::cerr << "srt_test_server: " << TestSupport::SrtStreamServer::FfmpegPath()
                          << " does not listen for SRT callers on 127.0.0.1:" << port << '\n';
                return 3;
            }
            break;
        }
        if (caller == 0)
        {
            std::cout << server.Url() << std::endl;
            if (!portFile.empty())
                std::ofstream(portFile) << port << '\n';
        }
        while (!server.WaitForExit(std::chrono::milliseconds(50)))
            if (StopRequested(stopSignals))
                return 0;
        if (StopRequested(stopSignals))
            return 0;
    }
    return 0;
}
