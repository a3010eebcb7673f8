/*
 * Collects render commands during a frame and runs them by global order. render takes the queue by
 * swap, so commands queued while others execute wait for the next render instead of changing the
 * list being walked.
 */
#include "cocos2d/Renderer.h"

#include <algorithm>

namespace cocos2d
{
void Renderer::addCommand(RenderCommand* command)
{
    if (command)
        m_commands.push_back(command);
}

void Renderer::render()
{
    std::vector<RenderCommand*> commands;
    commands.swap(m_commands);
    std::stable_sort(commands.begin(), commands.end(),
        [](const RenderCommand* a, const RenderCommand* b) { return a->getGlobalOrder() < b->getGlobalOrder(); });
    for (RenderCommand* command : commands)
        command->execute();
}

void Renderer::clear()
{
    m_commands.clear();
    m_drawnBatches = 0;
    m_drawnVertices = 0;
}
}
