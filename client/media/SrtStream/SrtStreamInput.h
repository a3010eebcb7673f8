#pragma once

#include <cstdint>
#include <string>

struct AVDictionary;
struct AVFormatContext;

// Opening a stream address with FFmpeg for the decode thread and the probe.
// The I/O context is opened here and handed to the format context as custom
// I/O, so closing never waits for a stuck connection: it is told to abort and
// then closed. Every function answers FFmpeg result codes and throws nothing.
namespace Selvane
{
// Once per process; the decode threads and the probe share it.
void InitStreamNetworking();

// Connection options: time-outs, caller mode, no linger, small probing, latency.
// The time-out is clamped to 1000..120000 ms and the latency to 20..5000 ms;
// it bounds the SRT connect as well as each read.
void BuildStreamOptions(AVDictionary** options, int connectTimeoutMs, int latencyMs);

// Opens the address into *context (which may hold a fresh context whose
// interrupt callback is kept). On failure *context is null; an SRT connect
// that ran out of its time-out fails with AVERROR(ETIMEDOUT).
int OpenStreamInput(AVFormatContext** context, const std::string& address, AVDictionary* options);

// Reads packets (at most 24 in mode 1, 64 in mode 0) and decodes until the
// streams' picture size and sound format are known. Mode 1 is satisfied by the
// video alone; mode 0 needs every kind present.
int FindStreamInfo(AVFormatContext* context, int mode);

// FFmpeg's text for the code; codes it does not describe get a text of ours.
std::string FormatStreamError(int code);

// Aborts the connection, frees the context and closes the connection; clears
// *context. Nothing when it is already null.
void CloseStreamInput(AVFormatContext** context);

std::string FormatInt64(std::int64_t value);
}
