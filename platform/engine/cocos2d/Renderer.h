#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace cocos2d
{
// A unit of drawing queued during a frame's visit and run by the renderer.
class RenderCommand
{
public:
    virtual ~RenderCommand() = default;
    virtual void execute() = 0;
    float getGlobalOrder() const { return m_globalOrder; }

protected:
    float m_globalOrder = 0;
};

// A command that runs a function; the owner keeps it alive until the frame is drawn.
class CustomCommand : public RenderCommand
{
public:
    void init(float globalZOrder) { m_globalOrder = globalZOrder; }
    void execute() override
    {
        if (func)
            func();
    }

    std::function<void()> func;
};

// Runs the frame's commands, lower global orders first (equal ones in the
// order queued), and counts what they report drawing. Main thread only.
class Renderer
{
public:
    void addCommand(RenderCommand* command);
    // Runs and forgets the queued commands.
    void render();
    // A new frame: forgets queued commands and the counts.
    void clear();

    void addDrawnBatches(std::size_t count) { m_drawnBatches += count; }
    void addDrawnVertices(std::size_t count) { m_drawnVertices += count; }
    std::size_t getDrawnBatches() const { return m_drawnBatches; }
    std::size_t getDrawnVertices() const { return m_drawnVertices; }

private:
    std::vector<RenderCommand*> m_commands;
    std::size_t m_drawnBatches = 0;
    std::size_t m_drawnVertices = 0;
};
}
