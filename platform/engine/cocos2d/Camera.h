#pragma once

#include "cocos2d/Math.h"
#include "cocos2d/Node.h"

namespace cocos2d
{
// A camera node. Headless: it keeps the view and projection matrices it is
// given instead of deriving them from a lens.
class Camera : public Node
{
public:
    static Camera* create();

    void setViewMatrix(const Mat4& matrix) { m_view = matrix; }
    const Mat4& getViewMatrix() const { return m_view; }
    void setProjectionMatrix(const Mat4& matrix) { m_projection = matrix; }
    const Mat4& getProjectionMatrix() const { return m_projection; }

protected:
    Camera() = default;

private:
    Mat4 m_view;
    Mat4 m_projection;
};
}
