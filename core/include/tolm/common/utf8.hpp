#pragma once
// UTF-8 and Unicode white-space helpers.
#include <cstddef>
#include <string>
#include <string_view>

#include "tolm/base/utf8_append.hpp"

namespace tolm {

// The Unicode White_Space set.
bool is_unicode_space(char32_t c);
// Empty or made only of Unicode white space.
bool is_blank(std::string_view text);
// Removes Unicode white space at both ends (at the start, at the end).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one for each maximal invalid part, as lossy decoders do.
std::string lossy_utf8(std::string_view bytes);

// Decodes the code point at bytes[pos] of valid UTF-8 and advances pos.
char32_t next_code_point(std::string_view text, std::size_t& pos);
// Number of code points in valid UTF-8 text.
std::size_t char_count(std::string_view text);
// The first max_chars code points (never cuts inside a character).
std::string_view take_chars(std::string_view text, std::size_t max_chars);
// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view take_bytes_on_boundary(std::string_view text, std::size_t max_bytes);

std::string to_lower_ascii(std::string_view text);

}  // namespace tolm
