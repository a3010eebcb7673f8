#pragma once

#include <rapidjson/document.h>

#include <string>

namespace Selvane
{
// Parses outside JSON into a RapidJSON document with the iterative parser, so
// no text reaches the call stack however deep it nests, and refuses nesting
// past maxDepth (an object or array counts one level): such a text fails with
// kParseErrorTermination at the offset where it passed the limit. A document
// that fails keeps the value it had.
rapidjson::ParseResult ParseWithDepthLimit(rapidjson::Document& document, const std::string& text, unsigned maxDepth);
}
