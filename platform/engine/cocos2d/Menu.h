#pragma once

#include "cocos2d/Node.h"

#include <functional>
#include <vector>

namespace cocos2d
{
// A button made of a normal and a pressed picture node (both its children);
// activate calls its callback.
class MenuItemSprite : public Node
{
public:
    using Callback = std::function<void(Ref* sender)>;

    // Autoreleased; the content size is that of the normal picture.
    static MenuItemSprite* create(Node* normal, Node* selected, const Callback& callback);

    void activate();
    void selected();
    void unselected();
    bool isSelected() const { return m_selected; }
    Node* getNormalImage() const { return m_normal; }
    Node* getSelectedImage() const { return m_selectedImage; }

protected:
    MenuItemSprite() = default;

private:
    Node* m_normal = nullptr;
    Node* m_selectedImage = nullptr;
    Callback m_callback;
    bool m_selected = false;
};

// Holds buttons and lays them out.
class Menu : public Node
{
public:
    // Autoreleased.
    static Menu* createWithArray(const std::vector<MenuItemSprite*>& items);

    // Side by side with the gap between them, centred on the menu's origin.
    void alignItemsHorizontallyWithPadding(float padding);

protected:
    Menu() = default;
};
}
