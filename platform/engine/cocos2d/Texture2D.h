#pragma once

#include "cocos2d/Ref.h"

#include <string>

namespace cocos2d
{
// A texture. Nothing is drawn on this platform, so a texture holds no pixels;
// it keeps its name (a number unique in the process) and where it came from.
class Texture2D : public Ref
{
public:
    Texture2D();

    unsigned getName() const { return m_name; }
    const std::string& getPath() const { return m_path; }
    void setPath(const std::string& path) { m_path = path; }

private:
    unsigned m_name;
    std::string m_path;
};
}
