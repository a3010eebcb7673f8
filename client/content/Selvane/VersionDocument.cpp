/*
 * Loads a version map from a file or a text with rapidjson, keeping the parsed document behind the
 * private Impl so the header needs no rapidjson. LoadFile reads the whole file and hands it to
 * Parse. Parse sets m_valid, and on failure records either the parser's code and offset or the
 * root-not-object flag, which GetErrorText turns into text. ReadTotalSize and TextMembers read the
 * document only while m_valid is set, so after a failed load both give nothing.
 */
#include "Selvane/VersionDocument.h"

#include "Selvane/JsonDepthLimit.h"

#include "Orrin/Trace.h"
#include "os/SafePath.h"

#include <rapidjson/document.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace Selvane
{
namespace
{
// A map is one object of texts; a member of another kind is ignored but kept
// when the map is written back, and nothing a server puts there nests near
// this. Within it, copying and writing the document recurse only this deep.
constexpr unsigned MaxMapDepth = 64;
}

struct VersionDocument::Impl
{
    rapidjson::Document document;
};

VersionDocument::VersionDocument() : m_impl(std::make_unique<Impl>())
{}

VersionDocument::~VersionDocument() = default;

bool VersionDocument::LoadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        Orrin::Trace::WriteWarning("Error opening file: %s", os::PrintableName(path));
        m_valid = false;
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return Parse(content.str());
}

bool VersionDocument::Parse(const std::string& text)
{
    auto& document = m_impl->document;
    // The parse stops once objects and arrays nest past MaxMapDepth, so no later walk over the
    // tree goes deeper than that.
    const rapidjson::ParseResult parsed = ParseWithDepthLimit(document, text, MaxMapDepth);
    // Cleared on every parse so that a root-not-object failure from an earlier load cannot hide
    // the code and offset of a later parse error.
    m_rootNotObject = false;
    if (parsed.IsError())
    {
        m_errorCode = static_cast<std::int32_t>(parsed.Code());
        m_errorOffset = static_cast<std::uint32_t>(parsed.Offset());
        char code[16];
        // The trace shows the code as eight upper-case hexadecimal digits (code 3 gives
        // "00000003"), while GetErrorText gives it in decimal.
        std::snprintf(code, sizeof code, "%08" PRIX32, static_cast<std::uint32_t>(m_errorCode));
        Orrin::Trace::WriteWarning("JSON parsing error : %s (at offset %u)", code, m_errorOffset);
        m_valid = false;
        return false;
    }
    if (!document.IsObject())
    {
        m_rootNotObject = true;
        Orrin::Trace::WriteWarning("JSON parsing error : the root is not an object");
        m_valid = false;
        return false;
    }
    m_valid = true;
    return true;
}

std::string VersionDocument::GetErrorText() const
{
    if (m_rootNotObject)
        return "root-not-object";
    // Parse error code 3 at offset 17 gives "3-17".
    return std::to_string(m_errorCode) + "-" + std::to_string(m_errorOffset);
}

bool VersionDocument::ReadTotalSize(std::int32_t& out) const
{
    if (!m_valid)
        return false;
    const auto& document = m_impl->document;
    auto member = document.FindMember("totalSize");
    // IsInt is false for a number outside the signed 32-bit range or with a fraction (3000000000
    // or 1.5), so out keeps its value.
    if (member == document.MemberEnd() || !member->value.IsInt())
        return false;
    out = member->value.GetInt();
    return true;
}

std::vector<std::pair<std::string, std::string>> VersionDocument::TextMembers() const
{
    std::vector<std::pair<std::string, std::string>> members;
    if (!m_valid)
        return members;
    std::set<std::string> seen;
    for (const auto& member : m_impl->document.GetObject())
    {
        std::string name(member.name.GetString(), member.name.GetStringLength());
        // The name goes into the set before its type is tested, so a first occurrence with a
        // non-text value also blocks every later one: {"a":1,"a":"x"} yields nothing for "a".
        if (!seen.insert(name).second || !member.value.IsString() || name == "totalSize")
            continue;
        members.emplace_back(std::move(name), std::string(member.value.GetString(), member.value.GetStringLength()));
    }
    return members;
}
}
