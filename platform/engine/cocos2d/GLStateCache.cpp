/*
 * Keeps one process-wide record of the last program, vertex array, 2D texture and enabled
 * attributes set, and skips any OpenGL call that would repeat it; an empty record makes the next
 * call reach OpenGL.
 */
#include "cocos2d/GLStateCache.h"

#include <optional>

namespace cocos2d::GL
{
namespace
{
constexpr int MaxAttribs = 16;

struct Cache
{
    std::optional<GLuint> program;
    std::optional<std::uint32_t> attribs;
    std::optional<GLuint> vertexArray;
    std::optional<GLuint> texture;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}
}

void useProgram(GLuint program)
{
    if (cache().program != program)
    {
        cache().program = program;
        glUseProgram(program);
    }
}

void enableVertexAttribs(std::uint32_t flags)
{
    // With nothing cached, previous is the inverse of flags, so all 16 bits differ and each
    // attribute is set; e.g. flags 0b101 enables 0 and 2 and disables the rest.
    const std::uint32_t previous = cache().attribs.value_or(~flags);
    for (int i = 0; i < MaxAttribs; ++i)
    {
        const std::uint32_t bit = 1u << i;
        if ((previous & bit) == (flags & bit))
            continue;
        if (flags & bit)
            glEnableVertexAttribArray(static_cast<GLuint>(i));
        else
            glDisableVertexAttribArray(static_cast<GLuint>(i));
    }
    cache().attribs = flags;
}

void bindVAO(GLuint array)
{
    if (cache().vertexArray != array)
    {
        cache().vertexArray = array;
        glBindVertexArray(array);
    }
}

void bindTexture2D(GLuint texture)
{
    if (cache().texture != texture)
    {
        cache().texture = texture;
        glBindTexture(GL_TEXTURE_2D, texture);
    }
}

void invalidateStateCache()
{
    cache() = Cache();
}
}
