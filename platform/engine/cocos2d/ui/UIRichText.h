#pragma once

#include "cocos2d/Value.h"
#include "cocos2d/ui/UIWidget.h"

#include <functional>
#include <string>

namespace cocos2d::ui
{
// Text with styles and links, described in XML.
class RichText : public Widget
{
public:
    using OpenUrlHandler = std::function<void(const std::string& url)>;

    static RichText* create();

    // The content is the XML text inside an implied root element; false when
    // it is not well-formed.
    bool initWithXML(const std::string& xml, const ValueMap& defaults, const OpenUrlHandler& handleOpenUrl);

    // The user opened a link of the text.
    void openUrl(const std::string& url);

protected:
    RichText() = default;

private:
    ValueMap m_defaults;
    OpenUrlHandler m_openUrlHandler;
};
}
