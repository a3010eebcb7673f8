#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Selvane
{
// One version map: a JSON object naming the files of a content folder, each
// with the MD5 text the file must have, and optionally "totalSize", the byte
// total of the files. A new document is made for every load.
class VersionDocument
{
public:
    VersionDocument();
    ~VersionDocument();
    VersionDocument(const VersionDocument&) = delete;
    VersionDocument& operator=(const VersionDocument&) = delete;

    // Reads the whole file and parses it; false (with a line on standard
    // error) when the file cannot be opened.
    bool LoadFile(const std::string& path);
    // False (with a line on standard error) for a text that is not JSON, or
    // that nests objects and arrays more than 64 deep, or whose root is not
    // an object: a map is always an object.
    bool Parse(const std::string& text);
    bool IsValid() const { return m_valid; }

    // Why the last load failed: the parser's error code and the character
    // offset, "code-offset" ("0-0" for a file that could not be opened, code
    // 16, the parse stopped, where the nesting passed the limit);
    // "root-not-object" for JSON that is no map.
    std::string GetErrorText() const;

    // "totalSize" when it is an integer that fits a signed 32-bit number;
    // otherwise false and out is left alone.
    bool ReadTotalSize(std::int32_t& out) const;

    // The members whose value is a text, in document order; of a name given
    // twice only the first counts. "totalSize" and every member of another
    // kind are left out.
    std::vector<std::pair<std::string, std::string>> TextMembers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::int32_t m_errorCode = 0;
    std::uint32_t m_errorOffset = 0;
    bool m_valid = false;
    bool m_rootNotObject = false;
};
}
