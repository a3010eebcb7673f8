#pragma once

#include <tinyxml2.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cocos2d::network
{
class HttpResponse;
}

// Reading the answers of the platform's account web services, and building
// their requests' form fields.
namespace Selvane
{
// The body as a text of all its bytes; empty without a response.
std::string ReplyBody(cocos2d::network::HttpResponse* response);
// The engine's error text of a failed transfer.
std::string ReplyError(cocos2d::network::HttpResponse* response);
// True when the transfer succeeded with a 2xx status.
bool ReplySucceeded(cocos2d::network::HttpResponse* response);

// One "Cookie:" header line of the name=value pairs that the block's
// "Set-Cookie" header lines set (their attributes left out), joined by "; ";
// empty when there are none. With anyCase the header name matches in any
// letter case, otherwise only as "Set-Cookie".
std::string CookieHeader(std::string_view headerBlock, bool anyCase);

// Form fields whose values are percent-encoded; the queue joins them as they are.
std::map<std::string, std::string> FormFields(std::initializer_list<std::pair<const std::string, std::string>> fields);

// A reply read as XML, entities processed and whitespace kept, up to its
// first zero byte.
class ReplyXml
{
public:
    explicit ReplyXml(const std::string& body);

    bool IsValid() const { return m_valid; }
    // The text of the first child element of the root named exactly so;
    // none when there is no such element or it holds no text.
    std::optional<std::string> RootChildText(const char* name) const;
    // Calls visit(name, text) for every child element of the root in
    // document order (text empty when the element holds none).
    template <class Visit>
    void ForEachRootChild(Visit visit) const
    {
        const tinyxml2::XMLElement* root = m_valid ? m_document.RootElement() : nullptr;
        for (auto* child = root ? root->FirstChildElement() : nullptr; child; child = child->NextSiblingElement())
            visit(std::string(child->Name()), child->GetText() ? std::string(child->GetText()) : std::string());
    }

private:
    tinyxml2::XMLDocument m_document;
    bool m_valid = false;
};
}
