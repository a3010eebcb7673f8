#pragma once

#include "cocos2d/Node.h"

namespace cocos2d
{
// Shows its children only where the stencil (retained) is drawn, or only
// where it is not when inverted. Nothing is drawn on this platform; the node
// keeps its settings.
class ClippingNode : public Node
{
public:
    // Autoreleased.
    static ClippingNode* create(Node* stencil = nullptr);
    ~ClippingNode() override;

    Node* getStencil() const { return m_stencil; }
    void setStencil(Node* stencil);
    void setInverted(bool inverted) { m_inverted = inverted; }
    bool isInverted() const { return m_inverted; }
    void setAlphaThreshold(float threshold) { m_alphaThreshold = threshold; }
    float getAlphaThreshold() const { return m_alphaThreshold; }

protected:
    ClippingNode() = default;

private:
    Node* m_stencil = nullptr;
    bool m_inverted = false;
    float m_alphaThreshold = 1;
};

// A rectangle of one colour, of its content size.
class LayerColor : public Node
{
public:
    // Autoreleased.
    static LayerColor* create(const Color4B& color, float width, float height);

    const Color4B& getColor() const { return m_color; }

protected:
    LayerColor() = default;

private:
    Color4B m_color;
};
}
