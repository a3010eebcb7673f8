/*
 * Builds buttons whose pressed look swaps the visibility of two child nodes, and menus that lay
 * their children out in one row. Both are autoreleased, and the button or menu retains the nodes
 * it is given through addChild.
 */
#include "cocos2d/Menu.h"

namespace cocos2d
{
MenuItemSprite* MenuItemSprite::create(Node* normal, Node* selected, const Callback& callback)
{
    auto* item = new MenuItemSprite();
    item->m_normal = normal;
    item->m_selectedImage = selected;
    item->m_callback = callback;
    if (normal)
    {
        // The normal picture alone sets the button's size. Without one, the size stays at its
        // default.
        item->addChild(normal);
        item->setContentSize(normal->getContentSize());
    }
    if (selected)
    {
        item->addChild(selected);
        // Starts hidden, so only the normal picture shows until selected() is called.
        selected->setVisible(false);
    }
    item->init();
    item->autorelease();
    return item;
}

void MenuItemSprite::activate()
{
    if (m_callback)
        m_callback(this);
}

void MenuItemSprite::selected()
{
    m_selected = true;
    // With either picture missing, only the flag changes and nothing is swapped.
    if (m_normal && m_selectedImage)
    {
        m_normal->setVisible(false);
        m_selectedImage->setVisible(true);
    }
}

void MenuItemSprite::unselected()
{
    m_selected = false;
    if (m_normal && m_selectedImage)
    {
        m_normal->setVisible(true);
        m_selectedImage->setVisible(false);
    }
}

Menu* Menu::createWithArray(const std::vector<MenuItemSprite*>& items)
{
    auto* menu = new Menu();
    for (MenuItemSprite* item : items)
        menu->addChild(item);
    menu->init();
    menu->autorelease();
    return menu;
}

void Menu::alignItemsHorizontallyWithPadding(float padding)
{
    // Starting at −padding counts one gap fewer than there are children. Widths 10 and 20 with
    // padding 5 give 35, so x starts at −17.5 and the centres land at −12.5 and 7.5.
    float width = -padding;
    for (Node* child : getChildren())
        width += child->getContentSize().width + padding;
    float x = -width / 2;
    for (Node* child : getChildren())
    {
        float childWidth = child->getContentSize().width;
        // Every child is placed by its centre, whatever its anchor point, and not only the menu
        // items.
        child->setPosition(x + childWidth / 2, 0);
        x += childWidth + padding;
    }
}
}
