#pragma once

#include "effekseer/Math.h"
#include "effekseer/Runtime.h"

#include "gl/GL.h"

#include <cstdint>
#include <memory>

namespace EffekseerRendererGL
{
// Draws a manager's plays with OpenGL. Drawing happens only between
// BeginRendering and EndRendering; with the restoration flag on, EndRendering
// puts back the OpenGL state that BeginRendering found. Main thread only.
class Renderer : public std::enable_shared_from_this<Renderer>
{
public:
    // The program and vertex array the renderer draws with.
    static constexpr GLuint Program = 0x7E01;
    static constexpr GLuint VertexArray = 0x7E02;

    // Nothing when squareMaxCount is below 1.
    static std::shared_ptr<Renderer> Create(int squareMaxCount);
    ~Renderer();

    void SetCameraMatrix(const Effekseer::Matrix44& matrix) { m_camera = matrix; }
    const Effekseer::Matrix44& GetCameraMatrix() const { return m_camera; }
    void SetProjectionMatrix(const Effekseer::Matrix44& matrix) { m_projection = matrix; }
    const Effekseer::Matrix44& GetProjectionMatrix() const { return m_projection; }
    void SetTime(float seconds) { m_time = seconds; }
    float GetTime() const { return m_time; }
    void SetRestorationOfStatesFlag(bool restore) { m_restore = restore; }

    void BeginRendering();
    void EndRendering();
    bool IsRendering() const { return m_rendering; }

    int GetDrawCallCount() const { return m_drawCalls; }
    int GetDrawVertexCount() const { return m_drawVertices; }
    void ResetDrawCallCount() { m_drawCalls = 0; }
    void ResetDrawVertexCount() { m_drawVertices = 0; }

    Effekseer::NodeRendererRef CreateSpriteRenderer();
    Effekseer::NodeRendererRef CreateRibbonRenderer();
    Effekseer::NodeRendererRef CreateRingRenderer();
    Effekseer::NodeRendererRef CreateModelRenderer();
    Effekseer::NodeRendererRef CreateTrackRenderer();

    // Called by the node renderers: one draw call of four vertices per
    // instance the play takes; nothing outside rendering.
    void DrawInstance(const Effekseer::InstanceState& instance);

private:
    explicit Renderer(int squareMaxCount) : m_squareMaxCount(squareMaxCount) {}
    Effekseer::NodeRendererRef CreateNodeRenderer();

    struct SavedState
    {
        GLuint program = 0;
        GLuint texture = 0;
        GLuint vertexArray = 0;
        std::uint32_t attribs = 0;
    };

    int m_squareMaxCount;
    Effekseer::Matrix44 m_camera;
    Effekseer::Matrix44 m_projection;
    float m_time = 0;
    bool m_restore = false;
    bool m_rendering = false;
    SavedState m_saved;
    GLuint m_texture = 0;
    int m_drawCalls = 0;
    int m_drawVertices = 0;
};
using RendererRef = std::shared_ptr<Renderer>;
}
