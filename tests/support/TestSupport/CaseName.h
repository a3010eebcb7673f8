#pragma once

#include <string>

namespace TestSupport
{
// A table case's description as a test name: each run of characters other than
// ASCII letters and digits becomes one "_", none leads or trails ("CRLF reads as
// LF" is "CRLF_reads_as_LF"). Descriptions that differ only in punctuation give
// the same name; the test framework refuses such a table when it starts.
std::string CaseName(const std::string& description);
}
