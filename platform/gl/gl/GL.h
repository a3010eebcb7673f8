#pragma once

#include <cstdint>

// The OpenGL calls the client makes itself, on the main thread. There is no
// GPU here: each call changes a recorded state that tests read back with
// gl::CurrentState().
using GLenum = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;

constexpr GLenum GL_CW = 0x0900;
constexpr GLenum GL_CCW = 0x0901;
constexpr GLenum GL_FRONT_FACE = 0x0B46;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;
constexpr GLenum GL_TEXTURE_BINDING_2D = 0x8069;
constexpr GLenum GL_CURRENT_PROGRAM = 0x8B8D;
constexpr GLenum GL_VERTEX_ARRAY_BINDING = 0x85B5;
constexpr GLenum GL_INVALID_ENUM = 0x0500;
constexpr GLenum GL_INVALID_VALUE = 0x0501;
constexpr GLenum GL_NO_ERROR = 0;

void glGetIntegerv(GLenum name, GLint* value);
void glFrontFace(GLenum mode);
void glUseProgram(GLuint program);
void glBindTexture(GLenum target, GLuint texture);
void glBindVertexArray(GLuint array);
void glEnableVertexAttribArray(GLuint index);
void glDisableVertexAttribArray(GLuint index);
void glGenTextures(GLsizei count, GLuint* textures);
void glDeleteTextures(GLsizei count, const GLuint* textures);
// Copies from the frame buffer into the bound 2D texture.
void glCopyTexSubImage2D(
    GLenum target, GLint level, GLint xOffset, GLint yOffset, GLint x, GLint y, GLsizei width, GLsizei height);
// The first error since the last call, then GL_NO_ERROR.
GLenum glGetError();

namespace gl
{
// What the calls above have set.
struct State
{
    GLenum frontFace = GL_CCW;
    GLuint program = 0;
    GLuint texture2D = 0;
    GLuint vertexArray = 0;
    std::uint32_t enabledAttribs = 0; // bit n: attribute n
    unsigned liveTextures = 0;        // made by glGenTextures and not deleted
    unsigned frameBufferCopies = 0;   // glCopyTexSubImage2D calls
};

const State& CurrentState();
// A fresh context, as a new process finds it.
void ResetState();
}
