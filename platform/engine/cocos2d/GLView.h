#pragma once

#include "cocos2d/Ref.h"
#include "cocos2d/Types.h"

#include <string>

namespace cocos2d
{
enum class ResolutionPolicy
{
    EXACT_FIT = 0,
    NO_BORDER = 1,
    SHOW_ALL = 2,
    FIXED_HEIGHT = 3,
    FIXED_WIDTH = 4,
    UNKNOWN = 5,
};

// Bits of the drawing surface the application asks for.
struct GLContextAttrs
{
    int redBits = 8;
    int greenBits = 8;
    int blueBits = 8;
    int alphaBits = 8;
    int depthBits = 24;
    int stencilBits = 8;
    int multisamplingCount = 0;
};

// The window. Nothing is shown on this platform; the view keeps what the
// application sets so that it can be read back, and closes when told to.
class GLView : public Ref
{
public:
    static void setGLContextAttrs(GLContextAttrs& attrs);
    static GLContextAttrs getGLContextAttrs();

    void setFrameSize(float width, float height) { m_frameSize = {width, height}; }
    Size getFrameSize() const { return m_frameSize; }
    void setDesignResolutionSize(float width, float height, ResolutionPolicy policy);
    Size getDesignResolutionSize() const { return m_designSize; }
    ResolutionPolicy getResolutionPolicy() const { return m_policy; }
    const std::string& getViewName() const { return m_viewName; }

    // Closes the window; the application's loop ends before its next frame.
    void end() { m_closed = true; }
    bool windowShouldClose() const { return m_closed; }

protected:
    explicit GLView(std::string viewName) : m_viewName(std::move(viewName)) {}

private:
    std::string m_viewName;
    Size m_frameSize;
    Size m_designSize;
    ResolutionPolicy m_policy = ResolutionPolicy::UNKNOWN;
    bool m_closed = false;
};

class GLViewImpl : public GLView
{
public:
    // A new window with that title, handed to the autorelease pool.
    static GLViewImpl* create(const std::string& viewName);

private:
    explicit GLViewImpl(const std::string& viewName) : GLView(viewName) {}
};
}
