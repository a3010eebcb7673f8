/*
 * Parses JSON with a RapidJSON SAX reader whose events pass through DepthLimitedHandler into the
 * document's own handler methods, so the document is built as usual while the handler counts
 * nesting. ParseWithDepthLimit gives a Parse functor to Document::Populate, which runs it and
 * keeps the built value only when it returns true. The functor stores the reader's ParseResult,
 * because Populate returns the document rather than the result.
 */
#include "Selvane/JsonDepthLimit.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>

namespace Selvane
{
namespace
{
// Hands the reader's events on to the document while counting the open
// objects and arrays.
class DepthLimitedHandler
{
public:
    DepthLimitedHandler(rapidjson::Document& document, unsigned maxDepth) : m_document(document), m_maxDepth(maxDepth)
    {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool value) { return m_document.Bool(value); }
    bool Int(int value) { return m_document.Int(value); }
    bool Uint(unsigned value) { return m_document.Uint(value); }
    bool Int64(std::int64_t value) { return m_document.Int64(value); }
    bool Uint64(std::uint64_t value) { return m_document.Uint64(value); }
    bool Double(double value) { return m_document.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_document.Key(text, length, copy); }
    bool StartObject() { return Open() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType members) { return Close() && m_document.EndObject(members); }
    bool StartArray() { return Open() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return Close() && m_document.EndArray(elements); }

private:
    // The depth is counted before the check. With maxDepth 2, the text [[[1]]] passes the first
    // two brackets; the third makes the depth 3, Open returns false, and the reader stops with a
    // termination error. maxDepth 0 refuses every object or array but still accepts a lone scalar.
    bool Open() { return ++m_depth <= m_maxDepth; }
    bool Close()
    {
        --m_depth;
        return true;
    }

    rapidjson::Document& m_document;
    unsigned m_maxDepth;
    unsigned m_depth = 0;
};

// Runs the reader for the document's Populate, keeping the reader's result.
struct Parse
{
    bool operator()(rapidjson::Document& document)
    {
        DepthLimitedHandler handler(document, maxDepth);
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        // The iterative flag makes the reader use its own heap stack instead of recursing once per
        // level.
        result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
        return !result.IsError();
    }

    const std::string& text;
    unsigned maxDepth;
    rapidjson::ParseResult result;
};
}

rapidjson::ParseResult ParseWithDepthLimit(rapidjson::Document& document, const std::string& text, unsigned maxDepth)
{
    Parse parse{text, maxDepth, {}};
    document.Populate(parse);
    return parse.result;
}
}
