// FFmpeg's codec threads and the SRT library synchronise with atomics inside
// libraries that are not built for the thread sanitizer, which therefore sees
// races between their own threads that are none. Only reports with a frame
// in one of those libraries are left out; our code's races still count.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libsrt-gnutls.so\n";
}
