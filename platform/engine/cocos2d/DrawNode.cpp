/*
 * Records filled circles and polygons as shapes on the node, for reading back rather than drawing;
 * rectangles become four-point polygons.
 */
#include "cocos2d/DrawNode.h"

namespace cocos2d
{
DrawNode* DrawNode::create()
{
    auto* node = new DrawNode();
    node->init();
    node->autorelease();
    return node;
}

void DrawNode::drawSolidCircle(const Vec2& center, float radius, float, unsigned segments, const Color4F& color)
{
    Shape shape;
    shape.isCircle = true;
    shape.center = center;
    shape.radius = radius;
    shape.segments = segments;
    shape.color = color;
    m_shapes.push_back(shape);
}

void DrawNode::drawSolidRect(const Vec2& origin, const Vec2& destination, const Color4F& color)
{
    // Corners go round the rectangle: origin (0,0) and destination (4,2) give (0,0), (4,0), (4,2),
    // (0,2).
    drawSolidPoly({origin, {destination.x, origin.y}, destination, {origin.x, destination.y}}, color);
}

void DrawNode::drawSolidPoly(const std::vector<Vec2>& points, const Color4F& color)
{
    Shape shape;
    shape.points = points;
    shape.color = color;
    m_shapes.push_back(shape);
}
}
