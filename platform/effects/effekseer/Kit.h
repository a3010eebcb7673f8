#pragma once

#include "effekseer/RendererGL.h"
#include "effekseer/Runtime.h"

#include "cocos2d/Ref.h"
#include "gl/GL.h"

#include <set>
#include <string>

// The engine kit around the effects runtime: effects loaded through the
// engine's file utilities, the process-wide registry of loaded effects, and
// the back-buffer copy that distortion effects sample.
namespace efk
{
// A loaded effect, reference counted like every engine object.
class Effect : public cocos2d::Ref
{
public:
    // The effect in the file (found through the engine's search paths),
    // autoreleased; none when the path is longer than 300 UTF-16 units, the
    // file is missing or it holds no effect.
    static Effect* create(const std::string& path, float magnification = 1.0f);

    const Effekseer::EffectRef& getInternalPtr() const { return m_effect; }

private:
    explicit Effect(Effekseer::EffectRef effect) : m_effect(std::move(effect)) {}
    Effekseer::EffectRef m_effect;
};

// The runtime managers that play loaded effects. Its users hold a reference
// (getInstance retains) and release it when done; the last release ends it.
class EffectRegistry : public cocos2d::Ref
{
public:
    static EffectRegistry* getInstance();
    ~EffectRegistry() override;

    void registerManager(Effekseer::Manager* manager) { m_managers.insert(manager); }
    void unregisterManager(Effekseer::Manager* manager) { m_managers.erase(manager); }
    bool isRegistered(const Effekseer::Manager* manager) const
    {
        return m_managers.contains(const_cast<Effekseer::Manager*>(manager));
    }
    std::size_t getManagerCount() const { return m_managers.size(); }

    // Whether a registry lives now (for tests).
    static bool exists();

private:
    EffectRegistry() = default;
    std::set<Effekseer::Manager*> m_managers;
};

// Copies the back buffer into a texture of its own for distortion effects.
class DistortionCallback
{
public:
    DistortionCallback(EffekseerRendererGL::RendererRef renderer, int width, int height);
    ~DistortionCallback();
    DistortionCallback(const DistortionCallback&) = delete;
    DistortionCallback& operator=(const DistortionCallback&) = delete;

    // Copies the frame into the texture; the bound texture stays as it was.
    void OnDistorting();
    GLuint getTexture() const { return m_texture; }

private:
    EffekseerRendererGL::RendererRef m_renderer;
    int m_width;
    int m_height;
    GLuint m_texture = 0;
};
}
