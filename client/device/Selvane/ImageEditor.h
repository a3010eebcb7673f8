#pragma once

#include "cocos2d/Event.h"
#include "cocos2d/Node.h"
#include "cocos2d/extension/ScrollView.h"

#include <functional>
#include <string>

namespace cocos2d
{
class ClippingNode;
class EventListenerKeyboard;
class EventListenerTouchOneByOne;
class Sprite;
}

namespace Selvane
{
class ImageProcessor;

// Where the editor puts a picture and how far it lets it move: the sizes of
// the editor's scroll view, and what the editor derives from them.
struct ImageEditorGeometry
{
    static constexpr float CanvasFactor = 2.0f;
    static constexpr float HalfFactor = 0.5f;
    static constexpr float MinZoom = 0.2f;
    static constexpr float MaxZoom = 5.0f;

    struct Layout
    {
        cocos2d::Size canvas;
        float zoom = 1;
        float minZoom = MinZoom;
        // The picture's lower-left corner inside the canvas.
        cocos2d::Vec2 pictureOffset;
        // The canvas centred in the window at the zoom.
        cocos2d::Vec2 contentOffset;
    };

    // A picture opens at zoom 1 on a canvas ten times the container, or, when
    // it is wider or taller than the view, at the zoom that fits it in.
    static Layout Open(const cocos2d::Size& container, const cocos2d::Size& picture, const cocos2d::Size& view,
        const cocos2d::Size& window);
    // The container position, per axis, clamped so that the picture covers
    // the hole of size hole centred in the view.
    static cocos2d::Vec2 Clamp(const cocos2d::Vec2& position, const cocos2d::Size& hole, float zoom,
        const cocos2d::Size& canvas, const cocos2d::Vec2& pictureOffset, const cocos2d::Size& picture,
        const cocos2d::Size& view);
    // The picture's position relative to the hole's lower-left corner.
    static cocos2d::Vec2 PictureInHole(const cocos2d::Vec2& contentOffset, const cocos2d::Size& window,
        const cocos2d::Size& hole, const cocos2d::Vec2& pictureOffset, float zoom);
};

// The on-screen editor: the player moves and zooms a picture under a hole
// (everything else dimmed) and confirms the part to keep, which the processor
// writes as a picture of the hole's size. Arrow keys move the picture a point
// at a time, Escape or the cancel button close the editor without an answer.
class ImageEditor : public cocos2d::Node, public cocos2d::extension::ScrollViewDelegate
{
public:
    using ResultCallback = std::function<void(bool success, const std::string& path)>;

    static constexpr float GapBetweenButtons = 15.0f;
    static constexpr float HoleSide = 150.0f;

    // Autoreleased after a successful init; the processor writes the confirmed part.
    static ImageEditor* create(ImageProcessor* processor);
    ~ImageEditor() override;

    bool init() override;
    void onEnter() override;
    void onExit() override;
    void scrollViewDidScroll(cocos2d::extension::ScrollView* view) override;

    // Loads the picture and shows the editor in the running scene; (false,
    // "") at once when the path is empty, no picture loads from it or no
    // scene runs.
    void SetImage(cocos2d::Node* stencil, const std::string& path, ResultCallback callback);

    // The buttons.
    void Confirm();
    void Cancel();
    // Called when the editor closes without a result.
    void SetCancelledCallback(std::function<void()> cancelled) { m_cancelled = std::move(cancelled); }

    cocos2d::extension::ScrollView* GetScrollView() const { return m_scrollView; }
    cocos2d::ClippingNode* GetClippingNode() const { return m_clipping; }
    const cocos2d::Size& GetHoleSize() const { return m_holeSize; }

private:
    ImageEditor() = default;

    void OnKeyPressed(cocos2d::EventKeyboard::KeyCode key);
    void OnKeyReleased(cocos2d::EventKeyboard::KeyCode key);
    void MoveBy(cocos2d::EventKeyboard::KeyCode key);
    void OnRepeat(float delta);
    void Close();

    ImageProcessor* m_processor = nullptr;
    cocos2d::Size m_window;
    cocos2d::EventListenerKeyboard* m_keyboard = nullptr;
    cocos2d::EventListenerTouchOneByOne* m_touch = nullptr;
    cocos2d::extension::ScrollView* m_scrollView = nullptr;
    cocos2d::Sprite* m_sprite = nullptr;
    cocos2d::ClippingNode* m_clipping = nullptr;
    cocos2d::Size m_holeSize;
    ImageEditorGeometry::Layout m_layout;
    cocos2d::Size m_pictureSize;
    bool m_closing = false;
    cocos2d::EventKeyboard::KeyCode m_heldKey = cocos2d::EventKeyboard::KeyCode::KEY_NONE;
    float m_heldTime = 0;
    float m_nextRepeat = 0;
    ResultCallback m_callback;
    std::function<void()> m_cancelled;
};
}
