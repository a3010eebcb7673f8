/*
 * Builds ffmpeg arguments for a test source, either a prepared file copied as it is or a lavfi
 * test picture with an optional sine tone encoded live, and runs them as an SRT listener on
 * loopback or as a one-off file encoder. Start launches the process and polls the kernel's UDP
 * tables until the port is bound; Stop, Suspend and Continue act on the stored process id through
 * signals, and WaitForExit polls until that process is gone. m_pid is 0 whenever no process is
 * tracked, which makes Stop, Suspend and Continue do nothing.
 */
#include "TestSupport/SrtStreamServer.h"

#include "os/Process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestSupport
{
namespace
{
// Returns input and encoding options only; callers append the duration, the format and the target.
// The file branch returns early, so none of the encoding options below apply to it.
std::vector<std::string> SourceArguments(const SrtStreamSource& source)
{
    std::vector<std::string> arguments = {"-hide_banner", "-loglevel", "quiet", "-nostdin"};
    if (!source.file.empty())
    {
        // Every stream, also one whose picture size is not known yet, each
        // packet sent as it comes rather than held for a stream not started.
        arguments.insert(arguments.end(),
            {"-re", "-i", source.file, "-map", "0", "-c", "copy", "-max_interleave_delta", "100000"});
        return arguments;
    }
    std::ostringstream video;
    // The picture's clock shows hundredths, so that no two pictures are alike.
    video << "testsrc=size=" << source.width << "x" << source.height << ":rate=" << source.fps << ":decimals=2";
    arguments.push_back("-re");
    // -itsoffset shifts only the next input, the test picture, later than the tone.
    if (source.videoDelaySeconds > 0)
        arguments.insert(arguments.end(), {"-itsoffset", std::to_string(source.videoDelaySeconds)});
    arguments.insert(arguments.end(), {"-f", "lavfi", "-i", video.str()});
    if (source.audio)
    {
        std::ostringstream tone;
        tone << "sine=frequency=" << source.toneHz << ":sample_rate=" << source.sampleRate;
        arguments.insert(arguments.end(),
            {"-f", "lavfi", "-i", tone.str(), "-ac", std::to_string(source.channels), "-c:a", source.audioCodec});
    }
    arguments.insert(arguments.end(), {"-c:v", "mpeg2video", "-q:v", "4", "-g", "12"});
    return arguments;
}

bool PidAlive(pid_t pid)
{
    // kill with signal 0 only probes; a process that has ended but is not reaped yet still counts
    // as alive.
    return pid > 0 && kill(pid, 0) == 0;
}
}

SrtStreamServer::SrtStreamServer(SrtStreamSource source, int port)
    : m_source(std::move(source)), m_port(port > 0 ? port : FreeUdpPort())
{}

SrtStreamServer::~SrtStreamServer()
{
    Stop();
}

std::string SrtStreamServer::FfmpegPath()
{
    // Tries each PATH folder in order; without PATH only /usr/bin is searched, and the fixed path
    // is returned even when no ffmpeg is there.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
    {
        std::string candidate = folder + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "/usr/bin/ffmpeg";
}

std::string SrtStreamServer::Url() const
{
    return "srt://127.0.0.1:" + std::to_string(m_port);
}

bool SrtStreamServer::Start()
{
    std::vector<std::string> arguments = SourceArguments(m_source);
    std::ostringstream seconds;
    seconds << m_source.seconds;
    // -t bounds the time sent, and the query makes ffmpeg wait as an SRT listener for a caller
    // instead of dialling out.
    arguments.insert(
        arguments.end(), {"-t", seconds.str(), "-f", "mpegts", Url() + "?mode=listener&latency=20000&linger=0"});
    auto pid = os::StartProcess(FfmpegPath(), arguments);
    if (!pid)
        return false;
    m_pid = *pid;
    // Up to 500 tries 10 ms apart, about 5 s; a process that ends early, for example on a bad
    // argument, ends the wait at once, and either failure goes through Stop to kill it and clear
    // m_pid.
    for (int i = 0; i < 500; ++i)
    {
        if (IsUdpPortBound(m_port))
            return true;
        if (!PidAlive(m_pid))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
}

void SrtStreamServer::Stop()
{
    if (m_pid <= 0)
        return;
    // SIGCONT first, so a process left suspended by Suspend is woken as it is killed.
    kill(m_pid, SIGCONT);
    kill(m_pid, SIGKILL);
    // The process layer reaps it; wait until it is gone and the port is free.
    for (int i = 0; i < 300 && (PidAlive(m_pid) || IsUdpPortBound(m_port)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_pid = 0;
}

void SrtStreamServer::Suspend()
{
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void SrtStreamServer::Continue()
{
    if (m_pid > 0)
        kill(m_pid, SIGCONT);
}

bool SrtStreamServer::WaitForExit(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // With m_pid at 0 this returns true at once; on a timeout m_pid is kept, so a later Stop still
    // kills the process.
    while (PidAlive(m_pid))
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = 0;
    return true;
}

int SrtStreamServer::FreeUdpPort()
{
    // Binding to port 0 lets the kernel choose one, which getsockname reads back; any failure
    // returns 0.
    int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (socket >= 0 && bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (socket >= 0)
        close(socket);
    return port;
}

bool SrtStreamServer::IsUdpPortBound(int port)
{
    char suffix[16];
    // The tables list the local address as hex address, colon, four uppercase hex digits of the
    // port, so port 5000 becomes ":1388", matched at the end of the second field; any local
    // address matches, IPv4 or IPv6.
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"})
    {
        std::ifstream input(table);
        std::string line;
        std::getline(input, line); // the heading
        while (std::getline(input, line))
        {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            fields >> slot >> local;
            if (local.size() >= 5 && local.compare(local.size() - 5, 5, suffix) == 0)
                return true;
        }
    }
    return false;
}

bool SrtStreamServer::EncodeFile(const SrtStreamSource& source, const std::string& path)
{
    // Clearing file makes SourceArguments build the test picture, which always has "-re"; removing
    // it encodes as fast as ffmpeg can.
    SrtStreamSource live = source;
    live.file.clear();
    std::vector<std::string> arguments = SourceArguments(live);
    arguments.erase(std::find(arguments.begin(), arguments.end(), "-re"));
    std::ostringstream seconds;
    seconds << source.seconds;
    arguments.insert(arguments.end(), {"-y", "-t", seconds.str(), "-f", "mpegts", path});
    auto pid = os::StartProcess(FfmpegPath(), arguments);
    if (!pid)
        return false;
    // Up to 6000 checks 10 ms apart, about 60 s; success is judged by the output file alone, not
    // by ffmpeg's exit status.
    for (int i = 0; i < 6000 && PidAlive(*pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code error;
    // file_size returns the largest uintmax_t on error, which is over 0, so the error code is
    // checked as well.
    return std::filesystem::file_size(path, error) > 0 && !error;
}
}
