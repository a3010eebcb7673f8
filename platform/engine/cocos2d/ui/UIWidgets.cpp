/*
 * Factories for the basic widgets, each returning an autoreleased object, plus the XML check and
 * link routing of RichText.
 */
#include "cocos2d/ui/UIButton.h"
#include "cocos2d/ui/UIRichText.h"
#include "cocos2d/ui/UIText.h"
#include "cocos2d/ui/UITextField.h"

#include <tinyxml2.h>

namespace cocos2d::ui
{
namespace
{
template <class T>
T* make(T* widget)
{
    widget->autorelease();
    return widget;
}
}

Button* Button::create()
{
    return make(new Button());
}

Text* Text::create()
{
    return make(new Text());
}

TextField* TextField::create()
{
    return make(new TextField());
}

RichText* RichText::create()
{
    return make(new RichText());
}

bool RichText::initWithXML(const std::string& xml, const ValueMap& defaults, const OpenUrlHandler& handleOpenUrl)
{
    tinyxml2::XMLDocument document;
    // Wrapping the text in one root lets plain text or several top-level elements parse; on
    // failure the earlier defaults and handler stay.
    if (document.Parse(("<rich>" + xml + "</rich>").c_str()) != tinyxml2::XML_SUCCESS)
        return false;
    m_defaults = defaults;
    m_openUrlHandler = handleOpenUrl;
    return true;
}

void RichText::openUrl(const std::string& url)
{
    // A link opened without a handler does nothing.
    if (m_openUrlHandler)
        m_openUrlHandler(url);
}
}
