/*
 * Decodes UTF-8 that may be malformed, and builds trimming, counting, cutting and repair on that
 * decoding. Two helpers share the byte work: one measures a valid sequence, the other tells how
 * many bytes to skip when there is none. next_code_point joins them and moves the caller's
 * position forward by at least one byte, so the scanning loops end on any input. The functions
 * that return a string_view point into the caller's text, which must outlive the result.
 */
#include "tolm/common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tolm {

// The range test in the default branch stops at U+200A, so the zero-width space U+200B does not
// count as a space.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of a valid UTF-8 sequence starting at pos, or 0 when the bytes there are not one.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
  // Reads s[pos] without a check, so callers must make sure that pos < s.size(). The cast keeps
  // bytes from 0x80 up from turning negative where char is signed.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  std::size_t left = s.size() - pos;
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only encode values below 0x80, which have a one-byte
  // form.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(pos + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    unsigned char c1 = b(pos + 1);
    // After E0 a second byte below A0 would encode a value that fits two bytes. After ED one above
    // 9F would give a surrogate, U+D800 to U+DFFF.
    if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
    if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;
    if (!cont(pos + 1) || !cont(pos + 2)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    unsigned char c1 = b(pos + 1);
    // After F0 a second byte below 90 would encode a value under U+10000; after F4 one above 8F
    // would pass U+10FFFF, the last code point.
    if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
    if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
    if (!cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
    return 4;
  }
  return 0;
}

// How many bytes of an invalid sequence form one "maximal subpart" (replaced by one U+FFFD).
std::size_t invalid_subpart_length(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  std::size_t need = 0;
  // These limits apply to the second byte alone; later ones may be anything from 80 to BF. They
  // must agree with the ranges in valid_sequence_length.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) { need = 2; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 3; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 1;
  // The lead byte counts even when nothing after it fits, so the result is at least 1. For E2 82
  // 41 the loop accepts 82 and stops at 41, giving 2: one replacement, then "A" is read by itself.
  std::size_t n = 1;
  for (std::size_t k = 0; k < need && pos + n < s.size(); ++k) {
    unsigned char x = b(pos + n);
    if (k == 0 ? (x < lo || x > hi) : ((x & 0xC0) != 0x80)) break;
    ++n;
  }
  return n;
}

}  // namespace

// Needs pos < s.size(). For E2 82 AC the three parts are 0x2000, 0x80 and 0x2C, which make U+20AC,
// and pos grows by 3.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  std::size_t len = valid_sequence_length(s, pos);
  char32_t c;
  switch (len) {
    case 1: c = b(pos); break;
    case 2: c = ((b(pos) & 0x1F) << 6) | (b(pos + 1) & 0x3F); break;
    case 3: c = ((b(pos) & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F); break;
    case 4:
      c = ((b(pos) & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
      break;
    default: pos += invalid_subpart_length(s, pos); return 0xFFFD;
  }
  pos += len;
  return c;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    // Runs of ASCII, the usual case, are checked eight bytes at a time.
    while (pos + 8 <= s.size()) {
      std::uint64_t word;
      // memcpy allows a read from an unaligned position. The mask then tests the top bit of eight
      // bytes together, so byte order does not matter.
      std::memcpy(&word, s.data() + pos, 8);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    // The fast loop may have used up the text, and valid_sequence_length must not be called at its
    // end.
    if (pos >= s.size()) break;
    std::size_t len = valid_sequence_length(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // A replacement takes three bytes and may stand for a single bad one, so the result can outgrow
  // this reserve; the string then reallocates.
  out.reserve(s.size() + 8);
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len = valid_sequence_length(s, pos);
    if (len) {
      out.append(s.substr(pos, len));
      pos += len;
    } else {
      out += "\xEF\xBF\xBD";
      pos += invalid_subpart_length(s, pos);
    }
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    if (!is_unicode_space(next_code_point(s, pos))) return s.substr(at);
  }
  return s.substr(s.size());
}

// Scans from the front, because only a forward walk splits malformed bytes the same way as the
// other functions here.
std::string_view trim_end(std::string_view s) {
  // A last byte that is ASCII and no space ends the last character: nothing to remove.
  if (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 && !is_unicode_space(static_cast<unsigned char>(s.back()))) {
    return s;
  }
  std::size_t end = 0;  // end of the last non-space character
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = next_code_point(s, pos);
    if (!is_unicode_space(c)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Each malformed subpart counts as one character, matching the number of replacements lossy_utf8
  // would write.
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) next_code_point(s, pos);
  return s.substr(0, pos);
}

// s[cut] is the first byte dropped. While it is a continuation byte the cut lies inside a
// character and moves back: C3 A9 with max_bytes 1 steps from 1 to 0 and gives an empty view.
std::string_view take_bytes_on_boundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tolm
