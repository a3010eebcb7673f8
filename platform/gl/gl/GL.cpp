/*
 * Implements the GL calls against one process-wide context holding the recorded state, the set of
 * live texture names, the last name handed out and a pending error. Invalid arguments leave the
 * state unchanged and set an error; glGetError reads and clears it, and ResetState replaces the
 * whole context.
 */
#include "gl/GL.h"

#include <set>

namespace
{
struct Context
{
    gl::State state;
    GLuint lastTexture = 0;
    std::set<GLuint> textures;
    GLenum error = GL_NO_ERROR;
};

Context& context()
{
    static Context instance;
    return instance;
}

// Only the first error is kept until glGetError clears it; later ones are dropped.
void setError(GLenum error)
{
    if (context().error == GL_NO_ERROR)
        context().error = error;
}

// Indices 0 to 15 are accepted, each one bit of the 32-bit enabledAttribs mask.
constexpr GLuint MaxVertexAttribs = 16;
}

void glGetIntegerv(GLenum name, GLint* value)
{
    if (!value)
        return;
    const gl::State& state = context().state;
    switch (name)
    {
    case GL_FRONT_FACE:
        *value = static_cast<GLint>(state.frontFace);
        break;
    case GL_CURRENT_PROGRAM:
        *value = static_cast<GLint>(state.program);
        break;
    case GL_TEXTURE_BINDING_2D:
        *value = static_cast<GLint>(state.texture2D);
        break;
    case GL_VERTEX_ARRAY_BINDING:
        *value = static_cast<GLint>(state.vertexArray);
        break;
    // Other names leave *value untouched.
    default:
        setError(GL_INVALID_ENUM);
    }
}

void glFrontFace(GLenum mode)
{
    if (mode != GL_CW && mode != GL_CCW)
        return setError(GL_INVALID_ENUM);
    context().state.frontFace = mode;
}

void glUseProgram(GLuint program)
{
    context().state.program = program;
}

void glBindTexture(GLenum target, GLuint texture)
{
    if (target != GL_TEXTURE_2D)
        return setError(GL_INVALID_ENUM);
    context().state.texture2D = texture;
}

void glBindVertexArray(GLuint array)
{
    context().state.vertexArray = array;
}

void glEnableVertexAttribArray(GLuint index)
{
    if (index >= MaxVertexAttribs)
        return setError(GL_INVALID_VALUE);
    // Example: index 3 sets bit value 8 (1 << 3).
    context().state.enabledAttribs |= 1u << index;
}

void glDisableVertexAttribArray(GLuint index)
{
    if (index >= MaxVertexAttribs)
        return setError(GL_INVALID_VALUE);
    context().state.enabledAttribs &= ~(1u << index);
}

void glGenTextures(GLsizei count, GLuint* textures)
{
    // A negative count changes nothing.
    if (count < 0)
        return setError(GL_INVALID_VALUE);
    for (GLsizei i = 0; i < count; ++i)
    {
        // Names count up from 1, so 0 is never handed out, and deleted names are not reused.
        textures[i] = ++context().lastTexture;
        context().textures.insert(textures[i]);
    }
    context().state.liveTextures = static_cast<unsigned>(context().textures.size());
}

void glDeleteTextures(GLsizei count, const GLuint* textures)
{
    if (count < 0)
        return setError(GL_INVALID_VALUE);
    for (GLsizei i = 0; i < count; ++i)
    {
        context().textures.erase(textures[i]);
        // Deleting the bound texture resets the binding to 0.
        if (context().state.texture2D == textures[i])
            context().state.texture2D = 0;
    }
    context().state.liveTextures = static_cast<unsigned>(context().textures.size());
}

void glCopyTexSubImage2D(GLenum target, GLint, GLint, GLint, GLint, GLint, GLsizei width, GLsizei height)
{
    if (target != GL_TEXTURE_2D)
        return setError(GL_INVALID_ENUM);
    if (width < 0 || height < 0)
        return setError(GL_INVALID_VALUE);
    // Only counts the copy; no pixels are kept.
    ++context().state.frameBufferCopies;
}

GLenum glGetError()
{
    GLenum error = context().error;
    context().error = GL_NO_ERROR;
    return error;
}

namespace gl
{
const State& CurrentState()
{
    return context().state;
}

void ResetState()
{
    // Also restarts texture names at 1 and clears any pending error.
    context() = Context();
}
}
