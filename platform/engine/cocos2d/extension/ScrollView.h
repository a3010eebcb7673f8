#pragma once

#include "cocos2d/Node.h"

namespace cocos2d::extension
{
class ScrollView;

class ScrollViewDelegate
{
public:
    virtual ~ScrollViewDelegate() = default;
    // After every change of the content offset or the zoom.
    virtual void scrollViewDidScroll(ScrollView* view) = 0;
    virtual void scrollViewDidZoom(ScrollView* /*view*/) {}
};

// A window of the view size onto a larger container, which moves (the content
// offset is the container's position) and scales (the zoom) under it. Without
// bouncing, the offset stays where the container covers the view.
class ScrollView : public Node
{
public:
    // Autoreleased, with an empty container of its own.
    static ScrollView* create(const Size& viewSize);

    Node* getContainer() const { return m_container; }
    // Children go into the container.
    void addChild(Node* child) { m_container->addChild(child); }

    void setViewSize(const Size& size) { m_viewSize = size; }
    const Size& getViewSize() const { return m_viewSize; }
    // The container's size, unscaled.
    void setContentSize(const Size& size) { m_container->setContentSize(size); }
    const Size& getContentSize() const { return m_container->getContentSize(); }

    // Animation is not simulated: the offset is set at once.
    void setContentOffset(const Vec2& offset, bool animated = false);
    Vec2 getContentOffset() const { return m_container->getPosition(); }
    // Zooms about the centre of the view, within the minimum and maximum.
    void setZoomScale(float scale);
    float getZoomScale() const { return m_container->getScale(); }
    void setMinScale(float scale) { m_minScale = scale; }
    void setMaxScale(float scale) { m_maxScale = scale; }
    float getMinScale() const { return m_minScale; }
    float getMaxScale() const { return m_maxScale; }
    void setBounceable(bool bounceable) { m_bounceable = bounceable; }
    bool isBounceable() const { return m_bounceable; }
    void setDelegate(ScrollViewDelegate* delegate) { m_delegate = delegate; }
    // What the mouse does: 1 drags, 2 also zooms with the wheel. There is no
    // mouse on this platform; the mode is kept.
    void SetMouseScrollMode(int mode) { m_mouseScrollMode = mode; }
    int GetMouseScrollMode() const { return m_mouseScrollMode; }

protected:
    ScrollView() = default;

private:
    Node* m_container = nullptr;
    Size m_viewSize;
    float m_minScale = 1;
    float m_maxScale = 1;
    bool m_bounceable = true;
    int m_mouseScrollMode = 0;
    ScrollViewDelegate* m_delegate = nullptr;
};
}
