#pragma once

namespace cocos2d
{
// Writes one printf-formatted line to the engine log (the debugger output).
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
