#pragma once

#include <string>
#include <string_view>

namespace transfer
{
// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// as "%XX", for a value in a query, a form body or an address path; with
// keepSlash, "/" stays too (a path of several segments).
std::string PercentEncode(std::string_view text, bool keepSlash = false);

// The same in the form encoding that the shop's purchase pages read: a blank
// becomes "+", and the hex digits are lower case.
std::string FormEncode(std::string_view text);
}
