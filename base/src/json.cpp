#include "tolm/base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

namespace tolm {

namespace {

template <class J>
std::string dump_with(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, J::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::string();  // only reachable on allocation failure
  }
}

// Drops the library's "[json.exception.parse_error.101] " tag: users see these texts.
std::string without_library_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

struct DuplicateKey {
  std::string key;
};
struct TooDeep {};

// The library reads a NUL byte outside a string as the end of the input and would drop whatever follows;
// JSON has no place for one anywhere, so the first is the fault, at its line and column.
Status refuse_nul_bytes(std::string_view text) {
  auto nul = text.find('\0');
  if (nul == std::string_view::npos) return {};
  std::string_view before = text.substr(0, nul);
  auto line = std::count(before.begin(), before.end(), '\n') + 1;
  auto line_start = before.rfind('\n');
  auto column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return fail(fmt::format("parse error at line {}, column {}: NUL byte", line, column));
}

// The parse callback sees keys and depth; duplicates are tracked per open object.
template <class J>
Result<J> parse_with(std::string_view text, ParseOptions options) {
  TOLM_TRY(refuse_nul_bytes(text));
  std::vector<std::set<std::string>> open_objects;
  std::string top_level_key;
  auto callback = [&](int depth, typename J::parse_event_t event, J& parsed) -> bool {
    using E = typename J::parse_event_t;
    if (static_cast<std::size_t>(depth) > options.max_depth) throw TooDeep{};
    if (!options.reject_duplicate_keys && !options.on_duplicate_key) return true;
    switch (event) {
      case E::object_start: open_objects.emplace_back(); break;
      case E::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case E::key: {
        const auto& key = parsed.template get_ref<const std::string&>();
        if (open_objects.size() == 1) top_level_key = key;
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          if (!options.on_duplicate_key) throw DuplicateKey{key};
          options.on_duplicate_key(top_level_key, key);
        }
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    return J::parse(text.begin(), text.end(), callback, true, false);
  } catch (const DuplicateKey& d) {
    return fail(fmt::format("duplicate field `{}`", d.key));
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded");
  } catch (const std::exception& e) {
    return fail(without_library_tag(e.what()));
  }
}

}  // namespace

std::string dump_compact(const json& value) { return dump_with(value, -1); }
std::string dump_compact(const ordered_json& value) { return dump_with(value, -1); }
std::string dump_pretty(const json& value) { return dump_with(value, 2); }
std::string dump_pretty(const ordered_json& value) { return dump_with(value, 2); }

Result<json> parse_json(std::string_view text, ParseOptions options) { return parse_with<json>(text, options); }
Result<ordered_json> parse_ordered_json(std::string_view text, ParseOptions options) {
  return parse_with<ordered_json>(text, options);
}

}  // namespace tolm
