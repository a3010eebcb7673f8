#include "cocos2d/extension/ScrollView.h"

#include <algorithm>

namespace cocos2d::extension
{
ScrollView* ScrollView::create(const Size& viewSize)
{
    auto* view = new ScrollView();
    view->m_viewSize = viewSize;
    // The container starts at the view's size, as a fresh layer would.
    view->m_container = Node::create();
    view->m_container->setContentSize(viewSize);
    view->Node::addChild(view->m_container);
    view->init();
    view->autorelease();
    return view;
}

void ScrollView::setContentOffset(const Vec2& offset, bool /*animated*/)
{
    Vec2 target = offset;
    if (!m_bounceable)
    {
        // The container stays over the whole view.
        float scale = getZoomScale();
        float minX = m_viewSize.width - getContentSize().width * scale;
        float minY = m_viewSize.height - getContentSize().height * scale;
        target.x = std::max(std::min(minX, 0.0f), std::min(0.0f, target.x));
        target.y = std::max(std::min(minY, 0.0f), std::min(0.0f, target.y));
    }
    m_container->setPosition(target.x, target.y);
    if (m_delegate)
        m_delegate->scrollViewDidScroll(this);
}

void ScrollView::setZoomScale(float scale)
{
    scale = std::clamp(scale, m_minScale, std::max(m_minScale, m_maxScale));
    float old = getZoomScale();
    if (scale == old)
        return;
    // The point of the container under the centre of the view stays there.
    Vec2 center{m_viewSize.width / 2, m_viewSize.height / 2};
    Vec2 position = getContentOffset();
    Vec2 inContainer{(center.x - position.x) / old, (center.y - position.y) / old};
    m_container->setScale(scale);
    Vec2 moved{position.x + inContainer.x * scale, position.y + inContainer.y * scale};
    if (m_delegate)
        m_delegate->scrollViewDidZoom(this);
    setContentOffset({position.x + center.x - moved.x, position.y + center.y - moved.y});
}
}
