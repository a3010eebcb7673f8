/*
 * Implements the OpenGL renderer. BeginRendering saves the current GL bindings and binds the
 * renderer's own program and vertex array, and EndRendering puts the saved state back only when
 * restoration is on. Every node renderer made here holds a weak reference to the renderer and
 * forwards each instance to DrawInstance. DrawInstance binds the renderer's texture and counts one
 * draw call plus four vertices per square, capped at the square maximum.
 */
#include "effekseer/RendererGL.h"

#include <algorithm>

namespace EffekseerRendererGL
{
namespace
{
class NodeRenderer : public Effekseer::NodeRenderer
{
public:
    // A weak reference, so a manager holding node renderers does not keep the renderer alive; once
    // the renderer is gone, Draw does nothing.
    explicit NodeRenderer(std::weak_ptr<Renderer> renderer) : m_renderer(std::move(renderer)) {}

    void Draw(const Effekseer::InstanceState& instance) override
    {
        if (auto renderer = m_renderer.lock())
            renderer->DrawInstance(instance);
    }

private:
    std::weak_ptr<Renderer> m_renderer;
};
}

std::shared_ptr<Renderer> Renderer::Create(int squareMaxCount)
{
    if (squareMaxCount < 1)
        return nullptr;
    // The constructor is private, so make_shared cannot reach it; a plain new inside shared_ptr is
    // used instead.
    auto renderer = std::shared_ptr<Renderer>(new Renderer(squareMaxCount));
    glGenTextures(1, &renderer->m_texture);
    return renderer;
}

Renderer::~Renderer()
{
    glDeleteTextures(1, &m_texture);
}

void Renderer::BeginRendering()
{
    // A nested BeginRendering is ignored, so the saved state is not overwritten with the
    // renderer's own bindings.
    if (m_rendering)
        return;
    m_rendering = true;
    const gl::State& state = gl::CurrentState();
    m_saved = {state.program, state.texture2D, state.vertexArray, state.enabledAttribs};
    glUseProgram(Program);
    glBindVertexArray(VertexArray);
    for (GLuint i = 0; i < 3; ++i) // position, colour, texture coordinates
        glEnableVertexAttribArray(i);
}

void Renderer::EndRendering()
{
    if (!m_rendering)
        return;
    m_rendering = false;
    // With restoration off, the renderer's program, texture and vertex array stay bound after
    // rendering.
    if (!m_restore)
        return;
    glUseProgram(m_saved.program);
    glBindTexture(GL_TEXTURE_2D, m_saved.texture);
    glBindVertexArray(m_saved.vertexArray);
    // Each of the low 16 bits of the saved mask decides one attribute: a mask of 0b101 enables
    // attributes 0 and 2 and disables the other 14.
    for (GLuint i = 0; i < 16; ++i)
    {
        if (m_saved.attribs & (1u << i))
            glEnableVertexAttribArray(i);
        else
            glDisableVertexAttribArray(i);
    }
}

void Renderer::DrawInstance(const Effekseer::InstanceState& instance)
{
    if (!m_rendering)
        return;
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // With 50 instances and a maximum of 32 squares, this counts 32 squares, which is 128
    // vertices.
    const int squares = std::min(instance.effect->GetInstanceCount(), m_squareMaxCount);
    ++m_drawCalls;
    m_drawVertices += 4 * squares;
}

Effekseer::NodeRendererRef Renderer::CreateNodeRenderer()
{
    // weak_from_this needs the renderer to be owned by a shared_ptr, which Create always arranges.
    return std::make_shared<NodeRenderer>(weak_from_this());
}

Effekseer::NodeRendererRef Renderer::CreateSpriteRenderer()
{
    return CreateNodeRenderer();
}

Effekseer::NodeRendererRef Renderer::CreateRibbonRenderer()
{
    return CreateNodeRenderer();
}

Effekseer::NodeRendererRef Renderer::CreateRingRenderer()
{
    return CreateNodeRenderer();
}

Effekseer::NodeRendererRef Renderer::CreateModelRenderer()
{
    return CreateNodeRenderer();
}

Effekseer::NodeRendererRef Renderer::CreateTrackRenderer()
{
    return CreateNodeRenderer();
}
}
