#pragma once

#include "cocos2d/Types.h"

#include <functional>
#include <string>

namespace cocos2d
{
class EventListenerCustom;
class Node;
class RenderTexture;
class Texture2D;
}

namespace Selvane
{
// Draws a node into an off-screen picture and writes it as "Tmp_Image.png"
// in the client's temporary folder. A job takes three engine updates after it
// starts: render, save, notify; only one runs at a time. Main thread only.
class ImageProcessor
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_RENDER = 1,
        STATE_SAVE = 2,
        STATE_NOTIFY = 3,
    };

    // (whether the file was written, its path, the picture as a texture).
    using SavedCallback = std::function<void(bool success, const std::string& path, cocos2d::Texture2D* texture)>;
    using FinishedCallback = std::function<void()>;

    static constexpr const char* FileName = "Tmp_Image.png";

    // The process-wide processor, made on first use and never destroyed.
    static ImageProcessor* GetInstance();

    ImageProcessor();
    ~ImageProcessor();
    ImageProcessor(const ImageProcessor&) = delete;
    ImageProcessor& operator=(const ImageProcessor&) = delete;

    // The picture file scaled down to fit the maxima (never up).
    void ProcessFile(
        const std::string& path, float maxWidth, float maxHeight, SavedCallback saved, FinishedCallback finished = {});
    void ProcessTexture(cocos2d::Texture2D* texture, float maxWidth, float maxHeight, SavedCallback saved,
        FinishedCallback finished = {});
    // The node, anchored at its lower left, scaled and placed at the position
    // in a picture of the size. False, after the saved callback has been
    // called with failure, when the job did not start (no node, another job
    // running): then the finished callback is never called.
    bool ProcessNode(cocos2d::Node* node, const cocos2d::Vec2& position, float scaleX, float scaleY,
        const cocos2d::Size& size, SavedCallback saved, FinishedCallback finished = {});

    bool IsBusy() const { return m_state != STATE_IDLE; }
    // Where jobs write: the temporary folder followed by the file name.
    std::string OutputPath() const { return m_tempFolder + FileName; }

private:
    void Begin(cocos2d::Node* node, cocos2d::RenderTexture* target, SavedCallback saved, FinishedCallback finished);
    // Lets the node and the render texture of the job go.
    void ReleaseTargets();
    void DropJob();
    void OnAfterUpdate();

    // Parts of the picture the node does not cover stay white; the file has no alpha.
    static constexpr cocos2d::Color4F ClearColor{1, 1, 1, 1};
    static constexpr bool SaveAsRGB = true;

    std::string m_tempFolder;
    cocos2d::Node* m_node = nullptr;
    cocos2d::RenderTexture* m_renderTexture = nullptr;
    // Listens to the director's after-update event while a job runs.
    cocos2d::EventListenerCustom* m_listener = nullptr;
    int m_state = STATE_IDLE;
    SavedCallback m_saved;
    FinishedCallback m_finished;
};
}
