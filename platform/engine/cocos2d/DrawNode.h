#pragma once

#include "cocos2d/Node.h"

#include <vector>

namespace cocos2d
{
// A node that draws filled shapes in its own space. Nothing is drawn on this
// platform; the node keeps its shapes so that what would be shown can be read.
class DrawNode : public Node
{
public:
    struct Shape
    {
        // A circle (center, radius, segments) or a polygon (its points).
        bool isCircle = false;
        Vec2 center;
        float radius = 0;
        unsigned segments = 0;
        std::vector<Vec2> points;
        Color4F color;
    };

    static DrawNode* create();

    // A filled circle, kept as its centre, radius and segments; the angle is
    // taken and ignored, as nothing is drawn that it would turn.
    void drawSolidCircle(const Vec2& center, float radius, float angle, unsigned segments, const Color4F& color);
    void drawSolidRect(const Vec2& origin, const Vec2& destination, const Color4F& color);
    void drawSolidPoly(const std::vector<Vec2>& points, const Color4F& color);
    void clear() { m_shapes.clear(); }

    const std::vector<Shape>& getShapes() const { return m_shapes; }

protected:
    DrawNode() = default;

private:
    std::vector<Shape> m_shapes;
};
}
