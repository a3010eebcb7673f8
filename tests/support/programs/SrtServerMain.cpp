// Serves the `ffmpeg` command's SRT test stream (a test picture and a tone)
// on 127.0.0.1 for the demo, to one caller after another, until the callers
// are served or SIGINT or SIGTERM.
//   srt_test_server [--seconds <n>] [--callers <n>] [--port-file <file>]
// Prints the stream's address on the first line of standard output and
// writes its port to the file once the first listener is up. Ends with 3,
// and a line on standard error, when ffmpeg cannot listen for SRT callers.
#include "TestSupport/SrtStreamServer.h"
#include "TestSupport/ServerCommandLine.h"
#include "TestSupport/StopSignals.h"

#include <chrono>
#include <csignal>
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
    long long callers = 1;
    std::string portFile;
    TestSupport::ServerCommandLine commandLine(
        "srt_test_server", "usage: srt_test_server [--seconds <n>] [--callers <n>] [--port-file <file>]");
    // A day of stream and a thousand callers are past anything a run asks for.
    commandLine.Decimal("--seconds", 0.1, 86400, source.seconds);
    commandLine.Whole("--callers", 1, 1000, callers);
    commandLine.Text("--port-file", portFile);
    if (auto exitCode = commandLine.Parse(argc, argv))
        return *exitCode;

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
            if (!commandLine.WritePortFile(portFile, std::to_string(port) + "\n"))
                return 1;
        }
        while (!server.WaitForExit(std::chrono::milliseconds(50)))
            if (StopRequested(stopSignals))
                return 0;
        if (StopRequested(stopSignals))
            return 0;
    }
    return 0;
}
