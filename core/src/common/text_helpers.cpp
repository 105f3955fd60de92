#include "tolm/common/text_helpers.hpp"

#include "tolm/base/json.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm {

namespace {

constexpr std::size_t kDiffMaxLines = 20;

// Characters the two texts share from the start; characters are compared by their bytes.
std::size_t common_prefix_chars(std::string_view a, std::string_view b) {
  std::size_t pa = 0, pb = 0, count = 0;
  while (pa < a.size() && pb < b.size()) {
    std::size_t start_a = pa, start_b = pb;
    next_code_point(a, pa);
    next_code_point(b, pb);
    if (a.substr(start_a, pa - start_a) != b.substr(start_b, pb - start_b)) break;
    ++count;
  }
  return count;
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, feed - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  return lines;
}

std::size_t line_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (c == '\n');
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

std::string closest_line_hint(std::string_view content, std::string_view old_text) {
  auto old_lines = text_lines(old_text);
  std::string_view wanted = trim(old_lines.empty() ? std::string_view() : old_lines.front());
  if (wanted.empty()) return {};
  std::string_view best;
  std::size_t best_count = 0;
  for (std::string_view line : text_lines(content)) {
    std::string_view trimmed = trim(line);
    if (trimmed.empty()) continue;
    std::size_t count = common_prefix_chars(trimmed, wanted);
    if (count > best_count) {  // strictly greater: the earliest of equals wins
      best_count = count;
      best = line;
    }
  }
  if (best_count == 0) return {};
  return " Similar line: '" + std::string(best) + "'";
}

std::string render_replacement_diff(std::string_view old_text, std::string_view new_text) {
  std::vector<std::string> lines = {"--- old", "+++ new"};
  for (std::string_view line : text_lines(old_text)) {
    if (lines.size() >= kDiffMaxLines) break;
    lines.push_back("-" + std::string(line));
  }
  for (std::string_view line : text_lines(new_text)) {
    if (lines.size() >= kDiffMaxLines) break;
    lines.push_back("+" + std::string(line));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string json_escape(std::string_view text) {
  std::string literal = dump_compact(json(std::string(text)));
  return literal.substr(1, literal.size() - 2);
}

std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace tolm
