/*
 * Loads effects from files found by the engine's file utilities, keeps one reference-counted
 * registry of effect managers behind a file-level pointer, and copies the current framebuffer into
 * a texture for distortion.
 */
#include "effekseer/Kit.h"

#include "cocos2d/Data.h"
#include "cocos2d/Device.h"
#include "cocos2d/FileUtils.h"

namespace efk
{
namespace
{
constexpr std::size_t MaxPathUnits = 300;

EffectRegistry* g_registry = nullptr;
}

Effect* Effect::create(const std::string& path, float magnification)
{
    // The limit counts the path after conversion to a wide string, so 300 such units pass and 301
    // fail.
    if (path.empty() || cocos2d::Device::StringToWString(path).size() > MaxPathUnits)
        return nullptr;
    auto* files = cocos2d::FileUtils::getInstance();
    if (!files->isFileExist(path))
        return nullptr;
    cocos2d::Data data = files->getDataFromFile(path);
    auto loaded = Effekseer::Effect::Load(data.getBytes(), data.getSize(), magnification);
    if (!loaded)
        return nullptr;
    auto* effect = new Effect(std::move(loaded));
    effect->autorelease();
    return effect;
}

EffectRegistry* EffectRegistry::getInstance()
{
    // The first call creates the registry holding the reference a new engine object starts with;
    // each later call adds one, so every caller releases once.
    if (g_registry)
        g_registry->retain();
    else
        g_registry = new EffectRegistry();
    return g_registry;
}

EffectRegistry::~EffectRegistry()
{
    // Clearing the pointer lets the next getInstance create a new registry.
    g_registry = nullptr;
}

bool EffectRegistry::exists()
{
    return g_registry != nullptr;
}

DistortionCallback::DistortionCallback(EffekseerRendererGL::RendererRef renderer, int width, int height)
    : m_renderer(std::move(renderer)), m_width(width), m_height(height)
{
    glGenTextures(1, &m_texture);
}

DistortionCallback::~DistortionCallback()
{
    glDeleteTextures(1, &m_texture);
}

void DistortionCallback::OnDistorting()
{
    GLint bound = 0;
    // Saves the bound 2D texture and rebinds it after copying, so the renderer's texture state is
    // left as it was.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Copies a width by height rectangle from the framebuffer origin into level 0 of the texture
    // at its origin.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, m_width, m_height);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}
}
