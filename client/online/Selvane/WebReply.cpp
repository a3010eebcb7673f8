/*
 * Helpers for the replies of cocos2d HTTP requests: reading the body, error and success of a
 * response, turning the response's Set-Cookie header lines into one Cookie header line,
 * percent-encoding form values and reading a body as XML. The free functions share no state.
 * ReplyXml parses once, when it is built, and records whether that worked, so that its lookups
 * find nothing in a body that did not parse.
 */
#include "Selvane/WebReply.h"

#include "Orrin/TextFunctions.h"
#include "cocos2d/network/HttpResponse.h"
#include "transfer/PercentEncode.h"

#include <algorithm>
#include <cctype>

namespace Selvane
{
namespace
{
// The sizes must match before the byte-wise tolower comparison; with anyCase, "set-cookie" matches
// "Set-Cookie".
bool SameName(std::string_view a, std::string_view b, bool anyCase)
{
    if (!anyCase)
        return a == b;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}
}

std::string ReplyBody(cocos2d::network::HttpResponse* response)
{
    if (!response)
        return {};
    const std::vector<char>& data = *response->getResponseData();
    // Every byte is copied, zero bytes included.
    return std::string(data.begin(), data.end());
}

std::string ReplyError(cocos2d::network::HttpResponse* response)
{
    return response ? response->getErrorBuffer() : "no response";
}

bool ReplySucceeded(cocos2d::network::HttpResponse* response)
{
    return response && response->isSucceed();
}

std::string CookieHeader(std::string_view headerBlock, bool anyCase)
{
    std::string pairs;
    while (!headerBlock.empty())
    {
        const std::size_t end = headerBlock.find('\n');
        const std::string_view line = headerBlock.substr(0, end);
        // Without a further newline the whole rest is consumed, which ends the loop after the last
        // line.
        headerBlock.remove_prefix(end == std::string_view::npos ? headerBlock.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !SameName(line.substr(0, colon), "Set-Cookie", anyCase))
            continue;
        // The pair comes first; attributes such as the path follow after ";".
        std::string_view value = line.substr(colon + 1);
        const std::string pair = Orrin::Trim(value.substr(0, value.find(';')));
        const std::size_t equals = pair.find('=');
        // A pair with no name, such as "=x", or with no "=", such as "flag", is skipped.
        if (equals == 0 || equals == std::string::npos)
            continue;
        // A pair that carries a control character cannot go into a header line.
        if (std::any_of(pair.begin(), pair.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            continue;
        pairs += (pairs.empty() ? "" : "; ") + pair;
    }
    // Lines "Set-Cookie: a=1" and "Set-Cookie: b=2; Path=/" give "Cookie: a=1; b=2".
    return pairs.empty() ? std::string() : "Cookie: " + pairs;
}

std::map<std::string, std::string> FormFields(std::initializer_list<std::pair<const std::string, std::string>> fields)
{
    std::map<std::string, std::string> escaped;
    for (const auto& [key, value] : fields)
        escaped.emplace(key, transfer::PercentEncode(value));
    return escaped;
}

ReplyXml::ReplyXml(const std::string& body) : m_document(true, tinyxml2::PRESERVE_WHITESPACE)
{
    // find gives npos when the body has no zero byte, and substr then keeps the whole body.
    const std::string text = body.substr(0, body.find('\0'));
    m_valid = m_document.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
}

std::optional<std::string> ReplyXml::RootChildText(const char* name) const
{
    const tinyxml2::XMLElement* root = m_valid ? m_document.RootElement() : nullptr;
    // Only direct children of the root are searched, and the first with the name decides: when it
    // holds no text, later siblings of that name are not tried.
    for (auto* child = root ? root->FirstChildElement() : nullptr; child; child = child->NextSiblingElement())
        if (std::string_view(child->Name()) == name)
            return child->GetText() ? std::optional<std::string>(child->GetText()) : std::nullopt;
    return std::nullopt;
}
}
