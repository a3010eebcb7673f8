/*
 * Context attributes live in one value shared by all views, and views are created autoreleased.
 */
#include "cocos2d/GLView.h"

namespace cocos2d
{
namespace
{
GLContextAttrs contextAttrs;
}

void GLView::setGLContextAttrs(GLContextAttrs& attrs)
{
    contextAttrs = attrs;
}

GLContextAttrs GLView::getGLContextAttrs()
{
    return contextAttrs;
}

void GLView::setDesignResolutionSize(float width, float height, ResolutionPolicy policy)
{
    // A non-positive side leaves the previous design size and policy unchanged.
    if (width <= 0 || height <= 0)
        return;
    m_designSize = {width, height};
    m_policy = policy;
}

GLViewImpl* GLViewImpl::create(const std::string& viewName)
{
    auto* view = new GLViewImpl(viewName);
    view->autorelease();
    return view;
}
}
