#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Base64 of RFC 4648 with "=" padding and no line breaks.
namespace Orrin::Base64
{
std::string Encode(const void* data, std::size_t length);

// White space between characters is skipped and "=" reads as zero bits; one
// byte is dropped from the end for every "=" that ends the text. A character
// outside the alphabet, or white space at the very end, throws
// boost::archive::iterators::dataflow_exception ("attempt to decode a value
// not in base64 char set"), as the account services' callers expect.
std::string Decode(std::string_view text);
}
