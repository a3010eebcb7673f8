/*
 * Factories for the clipping node and the colour layer, plus the reference counting of the
 * stencil, which is set before init and held until the node is destroyed.
 */
#include "cocos2d/ClippingNode.h"

namespace cocos2d
{
ClippingNode* ClippingNode::create(Node* stencil)
{
    auto* node = new ClippingNode();
    node->setStencil(stencil);
    node->init();
    node->autorelease();
    return node;
}

ClippingNode::~ClippingNode()
{
    if (m_stencil)
        m_stencil->release();
}

void ClippingNode::setStencil(Node* stencil)
{
    // Retaining the new stencil before releasing the old keeps it alive when both are the same
    // node.
    if (stencil)
        stencil->retain();
    if (m_stencil)
        m_stencil->release();
    m_stencil = stencil;
}

LayerColor* LayerColor::create(const Color4B& color, float width, float height)
{
    auto* layer = new LayerColor();
    layer->m_color = color;
    layer->setContentSize({width, height});
    layer->init();
    layer->autorelease();
    return layer;
}
}
