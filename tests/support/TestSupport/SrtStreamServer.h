#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

// An SRT stream served on loopback by the `ffmpeg` command: a test picture
// and a sine tone, encoded live, or a prepared file sent at its own pace. The
// server listens for one caller, sends for the given time and ends.
namespace TestSupport
{
struct SrtStreamSource
{
    int width = 320;
    int height = 240;
    int fps = 25;
    double seconds = 3;
    bool audio = true;
    int sampleRate = 48000;
    int channels = 2;
    int toneHz = 440;
    std::string audioCodec = "mp2";
    // The picture starts this long after the tone. Sent live, nothing goes out
    // before it; an encoded file sent as it is gives a stream whose first
    // picture comes late.
    double videoDelaySeconds = 0;
    // When set, this file is sent as it is instead of the encoded test source.
    std::string file;
};

class SrtStreamServer
{
public:
    // On a free loopback port, or on the given one (to stand in for an ended server).
    explicit SrtStreamServer(SrtStreamSource source = {}, int port = 0);
    ~SrtStreamServer();
    SrtStreamServer(const SrtStreamServer&) = delete;
    SrtStreamServer& operator=(const SrtStreamServer&) = delete;

    // Starts ffmpeg and waits until it listens; false when it does not.
    bool Start();
    void Stop();
    // Freezes and thaws the server process (a stuck peer).
    void Suspend();
    void Continue();
    // Whether ffmpeg has ended by itself within the time.
    bool WaitForExit(std::chrono::milliseconds limit);

    int Port() const { return m_port; }
    std::string Url() const;

    // A loopback UDP port that nothing uses right now.
    static int FreeUdpPort();
    // Whether something listens on the loopback UDP port.
    static bool IsUdpPortBound(int port);
    // Encodes the test source into an MPEG-TS file (for sending as it is).
    static bool EncodeFile(const SrtStreamSource& source, const std::string& path);
    // The ffmpeg program, found on the search path.
    static std::string FfmpegPath();

private:
    SrtStreamSource m_source;
    int m_port;
    pid_t m_pid = 0;
};
}
