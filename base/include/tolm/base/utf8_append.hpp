#pragma once
// Writing a code point as UTF-8: the one encoder of the program's layers.
#include <string>

namespace tolm {

// Appends c (at most U+10FFFF) to out as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace tolm
