#pragma once
// Message lines in and near the form save_transcript writes, for the suites that check every way of
// reading a transcript against the JSON reader.
#include <string>
#include <vector>

namespace tolm::test {

// Each a single line without its line feed: the written form, its escapes, and lines that differ from
// it by a little (key order, blanks, empty lists, unknown keys, odd arguments, deep nesting, the array
// form, text that is not JSON).
std::vector<std::string> message_line_variants();

}  // namespace tolm::test
