/*
 * Runs one off-screen render job at a time on the shared processor. Each of the three entries
 * checks its input and whether a job is running, makes a node and a render texture of the output
 * size, and hands both to Begin. Begin retains them, keeps the callbacks and subscribes to the
 * director's after-update event. OnAfterUpdate then steps through render, save and notify on three
 * successive updates. The saved callback gets the texture while it is still held; the finished
 * callback comes after everything is let go, so it may start the next job.
 */
#include "Selvane/ImageProcessor.h"

#include "cocos2d/Device.h"
#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/EventListener.h"
#include "cocos2d/RenderTexture.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"

#include <algorithm>
#include <cmath>

namespace Selvane
{
ImageProcessor* ImageProcessor::GetInstance()
{
    // Made with new and never deleted, so the this captured by the listener lambda stays valid for
    // as long as the process runs.
    static auto* instance = new ImageProcessor();
    return instance;
}

// An empty temp folder makes every save step report failure.
ImageProcessor::ImageProcessor() : m_tempFolder(cocos2d::Device::GetWindowsTempFolderPath())
{}

ImageProcessor::~ImageProcessor()
{
    // Drops the node, render texture and listener of any running job without calling its
    // callbacks.
    DropJob();
}

void ImageProcessor::ProcessFile(
    const std::string& path, float maxWidth, float maxHeight, SavedCallback saved, FinishedCallback finished)
{
    // A busy processor or an empty path means no sprite is made and failure is reported at once.
    // The loaded sprite serves only to get the texture.
    cocos2d::Sprite* sprite = path.empty() || IsBusy() ? nullptr : cocos2d::Sprite::create(path);
    if (!sprite)
    {
        if (saved)
            saved(false, "", nullptr);
        return;
    }
    ProcessTexture(sprite->getTexture(), maxWidth, maxHeight, std::move(saved), std::move(finished));
}

void ImageProcessor::ProcessTexture(
    cocos2d::Texture2D* texture, float maxWidth, float maxHeight, SavedCallback saved, FinishedCallback finished)
{
    // An empty pixel buffer is refused just as a missing texture is.
    if (!texture || texture->getPixels().empty() || IsBusy())
    {
        if (saved)
            saved(false, "", nullptr);
        return;
    }
    auto* sprite = cocos2d::Sprite::createWithTexture(texture);
    const float width = static_cast<float>(texture->getPixelsWide());
    const float height = static_cast<float>(texture->getPixelsHigh());
    // Scaled down to fit, never up: the picture is no larger than the file.
    const float scale = std::min({maxWidth / width, maxHeight / height, 1.0f});
    sprite->setScale(scale);
    sprite->setAnchorPoint({0, 0});
    // Worked case: 1024 x 768 into 512 x 512 gives scale min(0.5, 0.667, 1) = 0.5 and a 512 x 384
    // target. The max with 1 keeps a very thin picture from rounding a side down to 0.
    auto* target = cocos2d::RenderTexture::create(std::max(1, static_cast<int>(std::lround(scale * width))),
        std::max(1, static_cast<int>(std::lround(scale * height))), cocos2d::Texture2D::PixelFormat::RGBA8888);
    // The sprite is a child of the running scene, when there is one, until the render step
    // detaches it; Begin's retain keeps it alive either way.
    if (auto* scene = cocos2d::Director::getInstance()->getRunningScene())
        scene->addChild(sprite);
    sprite->setPosition(0, 0);
    Begin(sprite, target, std::move(saved), std::move(finished));
}

bool ImageProcessor::ProcessNode(cocos2d::Node* node, const cocos2d::Vec2& position, float scaleX, float scaleY,
    const cocos2d::Size& size, SavedCallback saved, FinishedCallback finished)
{
    // Sizes are rounded to whole pixels with no lower bound. When no target can be made, the job
    // does not start.
    auto* target = node && !IsBusy()
                       ? cocos2d::RenderTexture::create(static_cast<int>(std::lround(size.width)),
                             static_cast<int>(std::lround(size.height)), cocos2d::Texture2D::PixelFormat::RGBA8888)
                       : nullptr;
    if (!target)
    {
        if (saved)
            saved(false, "", nullptr);
        return false;
    }
    // The node's own anchor, scale and position are overwritten. It is detached from its parent at
    // the render step and again when it is released.
    node->setAnchorPoint({0, 0});
    node->setScaleX(scaleX);
    node->setScaleY(scaleY);
    node->setPosition(position.x, position.y);
    Begin(node, target, std::move(saved), std::move(finished));
    return true;
}

void ImageProcessor::Begin(
    cocos2d::Node* node, cocos2d::RenderTexture* target, SavedCallback saved, FinishedCallback finished)
{
    // Both are retained here, and ReleaseTargets gives these references back.
    node->retain();
    target->retain();
    m_node = node;
    m_renderTexture = target;
    m_saved = std::move(saved);
    m_finished = std::move(finished);
    // From here IsBusy is true, which refuses later jobs until the notify step.
    m_state = STATE_RENDER;
    m_listener = cocos2d::EventListenerCustom::create(
        cocos2d::Director::EVENT_AFTER_UPDATE, [this](cocos2d::EventCustom*) { OnAfterUpdate(); });
    // The listener is retained because DropJob releases it after removing it from the dispatcher.
    m_listener->retain();
    cocos2d::Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(m_listener, 1);
}

void ImageProcessor::ReleaseTargets()
{
    if (m_node)
    {
        m_node->removeFromParent();
        m_node->release();
        m_node = nullptr;
    }
    if (m_renderTexture)
    {
        m_renderTexture->release();
        m_renderTexture = nullptr;
    }
}

void ImageProcessor::DropJob()
{
    ReleaseTargets();
    if (m_listener)
    {
        cocos2d::Director::getInstance()->getEventDispatcher()->removeEventListener(m_listener);
        m_listener->release();
        m_listener = nullptr;
    }
}

void ImageProcessor::OnAfterUpdate()
{
    switch (m_state)
    {
    case STATE_RENDER:
        m_node->removeFromParent();
        // The target is cleared to ClearColor first, so parts the node does not cover come out
        // white.
        m_renderTexture->beginWithClear(ClearColor.r, ClearColor.g, ClearColor.b, ClearColor.a);
        m_renderTexture->drawNode(m_node);
        m_renderTexture->end();
        // The file is written on the next update, not in the same one as the drawing.
        m_state = STATE_SAVE;
        break;
    case STATE_SAVE:
    {
        const std::string path = OutputPath();
        // Nothing is written when the temp folder is unknown; the callback still runs, with
        // failure and an empty path.
        const bool written = !m_tempFolder.empty() && m_renderTexture->saveToFile(path, SaveAsRGB);
        // The texture lives until the callback has returned.
        cocos2d::RenderTexture* target = m_renderTexture;
        target->retain();
        // The callback is moved out and the member reset, since a moved-from std::function is not
        // guaranteed to be empty.
        SavedCallback saved = std::move(m_saved);
        m_saved = nullptr;
        // The state is NOTIFY before the callback runs, so the processor is still busy inside it
        // and any job started there is refused.
        m_state = STATE_NOTIFY;
        if (saved)
            saved(written, written ? path : std::string(), target->getTexture());
        target->release();
        // The processor's hold on the texture ends here; a callback that needs the texture later
        // must keep its own reference.
        ReleaseTargets();
        break;
    }
    case STATE_NOTIFY:
    {
        // The state goes idle and the listener is dropped before finished runs, so finished can
        // start a new job on this same processor.
        m_state = STATE_IDLE;
        FinishedCallback finished = std::move(m_finished);
        m_finished = nullptr;
        DropJob();
        if (finished)
            finished();
        break;
    }
    default:
        break;
    }
}
}
