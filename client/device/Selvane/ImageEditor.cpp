/*
 * Builds a full-window node in which a picture sits in a zoomable scroll view. Above it lies a
 * dimming layer with a hole cut out, and a confirm and a cancel button sit at the top right.
 * ImageEditorGeometry does the arithmetic: Open picks the canvas, zoom and offsets, Clamp keeps
 * the hole covered on each scroll, and PictureInHole turns the final offset into the position
 * given to the processor. The listeners are created once, added in onEnter and removed in onExit.
 * Both buttons end in Close, and Confirm also holds a reference until the processor reports it is
 * done.
 */
#include "Selvane/ImageEditor.h"

#include "Selvane/ImageProcessor.h"

#include "cocos2d/ClippingNode.h"
#include "cocos2d/Director.h"
#include "cocos2d/DrawNode.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/EventListener.h"
#include "cocos2d/Menu.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/Sprite.h"

#include <algorithm>
#include <utility>

namespace Selvane
{
namespace
{
using cocos2d::Color4F;
using cocos2d::Size;
using cocos2d::Vec2;

constexpr cocos2d::Color4B BackgroundColour{0, 0, 0, 0};
constexpr cocos2d::Color4B DimmingColour{0, 0, 0, 150};
constexpr Color4F ConfirmColour{0, 1, 0, 1};
constexpr Color4F ConfirmPressedColour{0, 0.7f, 0, 1};
constexpr Color4F CancelColour{1, 0, 0, 1};
constexpr Color4F CancelPressedColour{0.7f, 0, 0, 1};
constexpr Color4F White{1, 1, 1, 1};
constexpr float RingOuterRadius = 30.0f;
constexpr float RingWidth = 10.0f;
constexpr float CrossHalfLength = 36.0f;
constexpr float CrossThickness = 10.0f;
constexpr float FullCircle = 360.0f;
constexpr unsigned CircleSegments = 200;
// Seconds: a held arrow first repeats after half a second, then every twentieth of a second.
constexpr float FirstRepeat = 0.5f;
constexpr float RepeatInterval = 0.05f;
// Names the repeat schedule so that the destructor, onExit and key release can unschedule it by
// key.
const char RepeatKey[] = "ImageEditor.arrowRepeat";

// The confirm button's picture: a ring in a 60 x 60 node.
cocos2d::Node* Ring(const Color4F& colour)
{
    auto* node = cocos2d::Node::create();
    node->setContentSize({2 * RingOuterRadius, 2 * RingOuterRadius});
    auto* hole = cocos2d::DrawNode::create();
    hole->drawSolidCircle({0, 0}, RingOuterRadius - RingWidth, FullCircle, CircleSegments, White);
    // Inverted clipping draws the disc everywhere except the inner circle of radius 20, which
    // leaves a ring 10 wide.
    auto* clipping = cocos2d::ClippingNode::create(hole);
    clipping->setInverted(true);
    // The circles are drawn around their origin, so placing the clipping node at (30, 30) centres
    // them in the 60 x 60 node.
    clipping->setPosition(RingOuterRadius, RingOuterRadius);
    auto* disc = cocos2d::DrawNode::create();
    disc->drawSolidCircle({0, 0}, RingOuterRadius, FullCircle, CircleSegments, colour);
    clipping->addChild(disc);
    node->addChild(clipping);
    return node;
}

// The cancel button's picture: two crossed bars in a 72 x 72 node.
cocos2d::Node* Cross(const Color4F& colour)
{
    auto* node = cocos2d::Node::create();
    node->setContentSize({2 * CrossHalfLength, 2 * CrossHalfLength});
    for (float angle : {-45.0f, 45.0f})
    {
        auto* bar = cocos2d::DrawNode::create();
        // Each bar is a 72 x 10 rectangle drawn around its origin. Moved to the node's centre and
        // turned by -45 and 45 degrees, the two bars form an X.
        bar->drawSolidRect({-CrossHalfLength, -CrossThickness / 2}, {CrossHalfLength, CrossThickness / 2}, colour);
        bar->setPosition(CrossHalfLength, CrossHalfLength);
        bar->setRotation3D({0, 0, angle});
        node->addChild(bar);
    }
    return node;
}

// low is where the picture's far edge, at position + (offset + picture) * zoom, meets the hole's
// far edge at (view + hole) / 2. high is where its near edge meets the hole's near edge. canvas -
// offset equals offset + picture because Open centres the picture. Example: view 480, hole 150,
// zoom 0.48, canvas 10000, offset 4500, picture 1000 give low = 315 - 2640 = -2325 and high = (330
// - 4320) / 2 = -1995.
float ClampAxis(float position, float hole, float zoom, float canvas, float offset, float picture, float view)
{
    float low = (view + hole) * ImageEditorGeometry::HalfFactor - (canvas - offset) * zoom;
    float high = ((view - hole) - (canvas - picture) * zoom) * ImageEditorGeometry::HalfFactor;
    // A picture smaller than the hole at this zoom gives low above high. After the swap, the range
    // keeps the picture inside the hole instead.
    if (low > high)
        std::swap(low, high);
    return std::clamp(position, low, high);
}
}

ImageEditorGeometry::Layout ImageEditorGeometry::Open(
    const Size& container, const Size& picture, const Size& view, const Size& window)
{
    Layout layout;
    // CanvasFactor / MinZoom is 10, so a 480 x 320 container gives a 4800 x 3200 canvas, which at
    // zoom 0.2 still spans twice the container.
    layout.canvas = {container.width * CanvasFactor / MinZoom, container.height * CanvasFactor / MinZoom};
    // Example: a 1000 x 500 picture in a 480 x 320 view opens at zoom min(0.48, 0.64) = 0.48, on a
    // 10000 x 5000 canvas, with a minimum zoom of 0.096.
    if (picture.width > view.width || picture.height > view.height)
    {
        layout.canvas.width = std::max(layout.canvas.width, picture.width * CanvasFactor / MinZoom);
        layout.canvas.height = std::max(layout.canvas.height, picture.height * CanvasFactor / MinZoom);
        layout.zoom = std::min(view.width / picture.width, view.height / picture.height);
        layout.minZoom = MinZoom * layout.zoom;
    }
    // Centres the picture on the canvas: (10000 - 1000) / 2 = 4500 and (5000 - 500) / 2 = 2250 in
    // the example.
    layout.pictureOffset = {
        (layout.canvas.width - picture.width) * HalfFactor, (layout.canvas.height - picture.height) * HalfFactor};
    // Scrolls so that the centre of the zoomed canvas meets the window centre: in a 480 x 320
    // window, -(4800 - 480) / 2 = -2160 and -(2400 - 320) / 2 = -1040.
    layout.contentOffset = {-(layout.canvas.width * layout.zoom - window.width) * HalfFactor,
        -(layout.canvas.height * layout.zoom - window.height) * HalfFactor};
    return layout;
}

Vec2 ImageEditorGeometry::Clamp(const Vec2& position, const Size& hole, float zoom, const Size& canvas,
    const Vec2& pictureOffset, const Size& picture, const Size& view)
{
    return {ClampAxis(position.x, hole.width, zoom, canvas.width, pictureOffset.x, picture.width, view.width),
        ClampAxis(position.y, hole.height, zoom, canvas.height, pictureOffset.y, picture.height, view.height)};
}

Vec2 ImageEditorGeometry::PictureInHole(
    const Vec2& contentOffset, const Size& window, const Size& hole, const Vec2& pictureOffset, float zoom)
{
    // Subtracts the centred hole's lower-left corner, (window - hole) / 2, from the picture's
    // zoomed corner. With the example numbers, -2160 - 165 + 2160 = -165, so the picture starts
    // 165 points left of the hole.
    return {contentOffset.x - (window.width - hole.width) * HalfFactor + pictureOffset.x * zoom,
        contentOffset.y - (window.height - hole.height) * HalfFactor + pictureOffset.y * zoom};
}

ImageEditor* ImageEditor::create(ImageProcessor* processor)
{
    auto* editor = new ImageEditor();
    editor->m_processor = processor;
    // The processor is set before init runs. A failed init deletes the object, which has never
    // been autoreleased.
    if (!editor->init())
    {
        delete editor;
        return nullptr;
    }
    editor->autorelease();
    return editor;
}

ImageEditor::~ImageEditor()
{
    // The two releases match the retains taken in init.
    cocos2d::Director::getInstance()->getScheduler()->unschedule(RepeatKey, this);
    if (m_keyboard)
        m_keyboard->release();
    if (m_touch)
        m_touch->release();
}

bool ImageEditor::init()
{
    m_window = cocos2d::Director::getInstance()->getWinSize();

    m_keyboard = cocos2d::EventListenerKeyboard::create();
    m_keyboard->onKeyPressed = [this](cocos2d::EventKeyboard::KeyCode key, cocos2d::Event*) { OnKeyPressed(key); };
    m_keyboard->onKeyReleased = [this](cocos2d::EventKeyboard::KeyCode key, cocos2d::Event*) { OnKeyReleased(key); };
    // Retained so that the listener outlives removeEventListener in onExit and can be added again
    // on the next onEnter.
    m_keyboard->retain();
    // Touches go no further while the editor is open.
    m_touch = cocos2d::EventListenerTouchOneByOne::create();
    m_touch->setSwallowTouches(true);
    // Claiming every touch when it begins is what lets swallowing keep the touch from the nodes
    // below.
    m_touch->onTouchBegan = [](cocos2d::Touch*, cocos2d::Event*) { return true; };
    m_touch->retain();

    addChild(cocos2d::LayerColor::create(BackgroundColour, m_window.width, m_window.height));
    m_scrollView = cocos2d::extension::ScrollView::create(m_window);
    m_scrollView->SetMouseScrollMode(2);
    m_scrollView->setDelegate(this);
    m_scrollView->setAnchorPoint({0, 0});
    addChild(m_scrollView);

    auto* confirm = cocos2d::MenuItemSprite::create(
        Ring(ConfirmColour), Ring(ConfirmPressedColour), [this](cocos2d::Ref*) { Confirm(); });
    auto* cancel = cocos2d::MenuItemSprite::create(
        Cross(CancelColour), Cross(CancelPressedColour), [this](cocos2d::Ref*) { Cancel(); });
    auto* menu = cocos2d::Menu::createWithArray({confirm, cancel});
    menu->alignItemsHorizontallyWithPadding(GapBetweenButtons);
    menu->setAnchorPoint({0, 0});
    const Size confirmSize = confirm->getContentSize();
    const Size cancelSize = cancel->getContentSize();
    // Places the menu at the top-right corner: with buttons 60 and 72 wide, 132 points in from the
    // right edge and 72 down from the top.
    menu->setPosition(m_window.width - confirmSize.width - cancelSize.width,
        m_window.height - std::max(confirmSize.height, cancelSize.height));
    menu->setName("buttons");
    addChild(menu);
    return true;
}

void ImageEditor::onEnter()
{
    Node::onEnter();
    auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
    // Scene-graph priority ties both listeners to this node.
    dispatcher->addEventListenerWithSceneGraphPriority(m_keyboard, this);
    dispatcher->addEventListenerWithSceneGraphPriority(m_touch, this);
}

void ImageEditor::onExit()
{
    auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
    dispatcher->removeEventListener(m_keyboard);
    dispatcher->removeEventListener(m_touch);
    // Leaving the scene stops the arrow repeat and clears the sprite, so scrollViewDidScroll and
    // Confirm do nothing afterwards.
    cocos2d::Director::getInstance()->getScheduler()->unschedule(RepeatKey, this);
    m_sprite = nullptr;
    Node::onExit();
}

void ImageEditor::SetImage(cocos2d::Node* stencil, const std::string& path, ResultCallback callback)
{
    auto* scene = cocos2d::Director::getInstance()->getRunningScene();
    // With no running scene the sprite is not even loaded.
    auto* sprite = path.empty() || !scene ? nullptr : cocos2d::Sprite::create(path);
    if (!sprite)
    {
        // This failure path calls the callback directly and never stores it.
        if (callback)
            callback(false, "");
        return;
    }

    // A stencil of zero width or height is replaced by the default 150 x 150 square; either way
    // the hole size is the stencil's content size.
    if (stencil && stencil->getContentSize().width > 0 && stencil->getContentSize().height > 0)
        m_holeSize = stencil->getContentSize();
    else
    {
        auto* square = cocos2d::DrawNode::create();
        square->setContentSize({HoleSide, HoleSide});
        // The square is drawn around the DrawNode's origin, so placing that origin at the window
        // centre centres the hole.
        square->drawSolidRect({-HoleSide / 2, -HoleSide / 2}, {HoleSide / 2, HoleSide / 2}, White);
        stencil = square;
        m_holeSize = square->getContentSize();
    }
    stencil->setAnchorPoint({0, 0});
    stencil->setPosition(
        m_window.width * ImageEditorGeometry::HalfFactor, m_window.height * ImageEditorGeometry::HalfFactor);

    m_clipping = cocos2d::ClippingNode::create(stencil);
    m_clipping->setContentSize(m_window);
    m_clipping->setAlphaThreshold(0);
    // Inverted, the clipping shows the dimming layer everywhere except where the stencil draws.
    m_clipping->setInverted(true);
    m_clipping->addChild(cocos2d::LayerColor::create(DimmingColour, m_window.width, m_window.height));

    m_pictureSize = sprite->getContentSize();
    // Open reads the container's content size before setContentSize below replaces it with the
    // canvas.
    m_layout = ImageEditorGeometry::Open(
        m_scrollView->getContainer()->getContentSize(), m_pictureSize, m_scrollView->getViewSize(), m_window);
    sprite->setAnchorPoint({0.5f, 0.5f});
    sprite->setPosition(m_layout.canvas.width * ImageEditorGeometry::HalfFactor,
        m_layout.canvas.height * ImageEditorGeometry::HalfFactor);
    m_sprite = sprite;
    m_scrollView->setContentSize(m_layout.canvas);
    m_scrollView->setMinScale(m_layout.minZoom);
    m_scrollView->setMaxScale(ImageEditorGeometry::MaxZoom);
    m_scrollView->setBounceable(false);
    m_scrollView->setZoomScale(m_layout.zoom);
    m_scrollView->setContentOffset(m_layout.contentOffset, false);
    m_scrollView->addChild(sprite);

    // The callback is stored only once the editor will show. Adding the editor to the scene then
    // runs onEnter, which adds the listeners.
    m_callback = std::move(callback);
    addChild(m_clipping);
    scene->addChild(this);
}

void ImageEditor::scrollViewDidScroll(cocos2d::extension::ScrollView* view)
{
    if (!m_sprite)
        return;
    cocos2d::Node* container = view->getContainer();
    Vec2 clamped = ImageEditorGeometry::Clamp(container->getPosition(), m_holeSize, container->getScale(),
        m_layout.canvas, m_layout.pictureOffset, m_pictureSize, view->getViewSize());
    if (!(clamped == container->getPosition()))
        container->setPosition(clamped.x, clamped.y);
}

void ImageEditor::OnKeyPressed(cocos2d::EventKeyboard::KeyCode key)
{
    using Key = cocos2d::EventKeyboard::KeyCode;
    // Escape and every other non-arrow key are left to the release handler.
    if (key != Key::KEY_LEFT_ARROW && key != Key::KEY_RIGHT_ARROW && key != Key::KEY_UP_ARROW &&
        key != Key::KEY_DOWN_ARROW)
        return;
    MoveBy(key);
    m_heldKey = key;
    m_heldTime = 0;
    m_nextRepeat = FirstRepeat;
    // One step happens at once. The schedule then runs OnRepeat every frame (interval 0), and each
    // press restarts the held time from zero.
    cocos2d::Director::getInstance()->getScheduler()->schedule(
        [this](float delta) { OnRepeat(delta); }, this, 0, false, RepeatKey);
}

void ImageEditor::OnKeyReleased(cocos2d::EventKeyboard::KeyCode key)
{
    // Any key's release stops the repeat, even while an arrow is still held.
    m_heldKey = cocos2d::EventKeyboard::KeyCode::KEY_NONE;
    cocos2d::Director::getInstance()->getScheduler()->unschedule(RepeatKey, this);
    if (key == cocos2d::EventKeyboard::KeyCode::KEY_ESCAPE)
        Cancel();
}

void ImageEditor::OnRepeat(float delta)
{
    m_heldTime += delta;
    // The loop catches up after a long frame. Held for 0.62 s, the key has repeated at 0.5, 0.55
    // and 0.6 s: three steps besides the first.
    while (m_heldKey != cocos2d::EventKeyboard::KeyCode::KEY_NONE && m_heldTime >= m_nextRepeat)
    {
        MoveBy(m_heldKey);
        m_nextRepeat += RepeatInterval;
    }
}

void ImageEditor::MoveBy(cocos2d::EventKeyboard::KeyCode key)
{
    using Key = cocos2d::EventKeyboard::KeyCode;
    Vec2 offset = m_scrollView->getContentOffset();
    offset.x += key == Key::KEY_LEFT_ARROW ? -1.0f : key == Key::KEY_RIGHT_ARROW ? 1.0f : 0.0f;
    // One point per step; up raises the offset's y because y grows upwards.
    offset.y += key == Key::KEY_UP_ARROW ? 1.0f : key == Key::KEY_DOWN_ARROW ? -1.0f : 0.0f;
    m_scrollView->setContentOffset(offset, false);
}

void ImageEditor::Cancel()
{
    // m_closing lets whichever of Cancel or Confirm comes first win; later presses and Escape do
    // nothing.
    if (m_closing)
        return;
    m_closing = true;
    // Taken out before Close so it runs only once, after the editor has left its parent; Close's
    // autorelease keeps this alive meanwhile.
    std::function<void()> cancelled = std::move(m_cancelled);
    Close();
    if (cancelled)
        cancelled();
}

void ImageEditor::Confirm()
{
    // There is nothing to confirm once onExit has cleared the sprite.
    if (m_closing || !m_sprite)
        return;
    m_closing = true;
    const float zoom = m_scrollView->getZoomScale();
    // The zoom is passed for both scale arguments, so the picture is scaled evenly.
    const Vec2 position = ImageEditorGeometry::PictureInHole(
        m_scrollView->getContentOffset(), m_window, m_holeSize, m_layout.pictureOffset, zoom);
    setVisible(false);
    // The editor stays alive until the processor is done with it.
    retain();
    const bool started = m_processor->ProcessNode(
        m_sprite, position, zoom, zoom, m_holeSize,
        [this](bool success, const std::string& path, cocos2d::Texture2D*) {
            if (m_callback)
                std::exchange(m_callback, nullptr)(success, path);
        },
        [this] {
            // The processor's end call closes the editor and drops the reference taken above.
            Close();
            release();
        });
    if (!started)
    {
        // Another picture is being written: the callback has answered with
        // failure, and the editor closes instead of staying hidden over the scene.
        Close();
        release();
    }
}

void ImageEditor::Close()
{
    // The parent may hold the last reference.
    retain();
    // The autorelease balances the retain at the end of the frame, so callers may still use this
    // after Close returns.
    removeFromParent();
    autorelease();
}
}
