#pragma once

#include "gl/GL.h"

#include <cstdint>

// The engine's cache of OpenGL state: a call that sets what the cache already
// holds reaches no OpenGL. Code that changes the state behind the engine's
// back sets the cache to what it left behind. Main thread only.
namespace cocos2d::GL
{
void useProgram(GLuint program);
// Bit n of flags: vertex attribute n enabled.
void enableVertexAttribs(std::uint32_t flags);
void bindVAO(GLuint array);
void bindTexture2D(GLuint texture);
// Forgets the cached values, so that the next calls reach OpenGL.
void invalidateStateCache();
}
