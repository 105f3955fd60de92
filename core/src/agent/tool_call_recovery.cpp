#include "tolm/agent/tool_call_recovery.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "tolm/base/json.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/mcp/mcp_manager.hpp"

namespace tolm {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The keys a call object is read from. Small models write the arguments under any of the last three.
enum CallKey : int { kName, kArguments, kParameters, kArgs, kCallKeys };
constexpr std::array<std::string_view, kCallKeys> kCallKeyNames = {"name", "arguments", "parameters", "args"};

struct Span {
  std::size_t start = kNone, end = kNone;
  bool present() const { return start != kNone; }
};
using CallFields = std::array<Span, kCallKeys>;

// The objects of a reply text, found in time linear in its length.
//
// A candidate is a span from a "{" to the "}" that balances it (braces counted, strings not understood)
// whose text parses as one JSON object. Parsing an object that starts at a given "{" is the same work
// whatever encloses it, so the scan parses each object once, remembers the outcome by its "{", and
// reuses it whenever an enclosing object, or the object's own span, meets that "{" again. No value is
// built while scanning: only the few spans a call is read from are parsed into JSON afterwards, so a
// reply nested a hundred levels deep is neither parsed nor copied a hundred times.
class ObjectIndex {
 public:
  explicit ObjectIndex(std::string_view text) : text_(text) {
    find_spans();
    scans_.resize(opens_.size());
    for (std::size_t k = 0; k < opens_.size(); ++k)
      if (brace_end_[k] != kNone && scans_[k].state == State::unknown) scan_object(k);
  }

  // Ordinals of the "{" that start a candidate, in text order.
  std::vector<std::size_t> candidates() const {
    const std::size_t max_depth = ParseOptions{}.max_depth;
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < opens_.size(); ++k) {
      const Scan& s = scans_[k];
      if (s.state == State::ok && s.end == brace_end_[k] && s.height <= max_depth) out.push_back(k);
    }
    return out;
  }

  std::string_view span_text(std::size_t k) const { return text_.substr(opens_[k], brace_end_[k] - opens_[k]); }
  std::size_t span_start(std::size_t k) const { return opens_[k]; }
  std::size_t span_end(std::size_t k) const { return brace_end_[k]; }
  std::string_view text_before(std::size_t k) const { return text_.substr(0, prefix_end_[k]); }
  const CallFields* call_fields(std::size_t k) const {
    auto it = fields_.find(k);
    return it == fields_.end() ? nullptr : &it->second;
  }
  std::string_view field_text(Span span) const { return text_.substr(span.start, span.end - span.start); }

 private:
  enum class State : std::uint8_t { unknown, ok, bad };
  struct Scan {
    std::size_t end = 0;         // one past the object's "}"
    std::uint32_t height = 0;    // deepest nesting of containers inside, the object itself included
    State state = State::unknown;
  };

  // Pairs every "{" with the "}" that balances it, and notes where the text before it ends once its
  // trailing white space is dropped.
  void find_spans() {
    std::vector<std::size_t> open;
    std::size_t nonspace_end = 0;
    for (std::size_t pos = 0; pos < text_.size();) {
      std::size_t at = pos;
      char32_t c = next_code_point(text_, pos);
      if (c == U'{') {
        open.push_back(opens_.size());
        opens_.push_back(at);
        brace_end_.push_back(kNone);
        prefix_end_.push_back(nonspace_end);
      } else if (c == U'}' && !open.empty()) {
        brace_end_[open.back()] = pos;
        open.pop_back();
      }
      if (!is_unicode_space(c)) nonspace_end = pos;
    }
  }

  std::size_t ordinal_of(std::size_t pos) const {
    return static_cast<std::size_t>(std::lower_bound(opens_.begin(), opens_.end(), pos) - opens_.begin());
  }

  static bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // "\uXXXX" at pos: the code unit, or -1.
  long escaped_unit(std::size_t pos) const {
    if (pos + 6 > text_.size() || text_[pos] != '\\' || text_[pos + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
      int h = hex_value(text_[i]);
      if (h < 0) return -1;
      unit = unit * 16 + h;
    }
    return unit;
  }

  // A JSON string starting at the quote at pos, checked as the JSON reader checks it: the position after
  // its closing quote, or kNone.
  std::size_t scan_string(std::size_t pos) const {
    bool non_ascii = false;
    for (std::size_t i = pos + 1; i < text_.size();) {
      auto b = static_cast<unsigned char>(text_[i]);
      if (b == '"') {
        if (non_ascii && !is_valid_utf8(text_.substr(pos + 1, i - pos - 1))) return kNone;
        return i + 1;
      }
      if (b < 0x20) return kNone;
      if (b >= 0x80) non_ascii = true;
      if (b != '\\') {
        ++i;
        continue;
      }
      if (i + 1 >= text_.size()) return kNone;
      char e = text_[i + 1];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        i += 2;
        continue;
      }
      long unit = escaped_unit(i);
      if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return kNone;
      i += 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        long low = escaped_unit(i);
        if (low < 0xDC00 || low > 0xDFFF) return kNone;
        i += 6;
      }
    }
    return kNone;
  }

  std::size_t scan_number(std::size_t pos) const {
    const std::size_t n = text_.size();
    std::size_t i = pos;
    if (i < n && text_[i] == '-') ++i;
    if (i >= n) return kNone;
    if (text_[i] == '0') {
      ++i;
    } else if (is_digit(text_[i])) {
      while (i < n && is_digit(text_[i])) ++i;
    } else {
      return kNone;
    }
    if (i < n && text_[i] == '.') {
      if (++i >= n || !is_digit(text_[i])) return kNone;
      while (i < n && is_digit(text_[i])) ++i;
    }
    if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
      if (i >= n || !is_digit(text_[i])) return kNone;
      while (i < n && is_digit(text_[i])) ++i;
    }
    return i;
  }

  std::size_t scan_literal(std::size_t pos) const {
    for (std::string_view word : {"true", "false", "null"})
      if (text_.substr(pos, word.size()) == word) return pos + word.size();
    return kNone;
  }

  // Which call key a key string (quotes included) names, or -1.
  int call_key(std::string_view quoted) const {
    std::string_view raw = quoted.substr(1, quoted.size() - 2);
    std::string decoded;
    if (raw.find('\\') != std::string_view::npos) {
      auto parsed = parse_json(quoted);
      if (!parsed || !parsed->is_string()) return -1;
      decoded = parsed->get<std::string>();
      raw = decoded;
    }
    for (int i = 0; i < kCallKeys; ++i)
      if (raw == kCallKeyNames[static_cast<std::size_t>(i)]) return i;
    return -1;
  }

  // Parses the object at ordinal k (and every object inside it not parsed before) without recursion,
  // recording the outcome of each object it opens.
  void scan_object(std::size_t k) {
    enum class Expect { first_key, key, colon, value, first_value, comma };
    struct Frame {
      bool object;
      std::size_t ordinal;  // objects only
      Expect expect;
      std::uint32_t height = 1;
      int pending = -1;  // the call key whose value comes next
      CallFields fields{};
      bool any_field = false;
    };
    std::vector<Frame> stack;
    auto open_object = [&](std::size_t ordinal) { stack.push_back(Frame{true, ordinal, Expect::first_key}); };
    auto fail = [&] {
      for (const auto& f : stack)
        if (f.object) scans_[f.ordinal].state = State::bad;
    };
    // A value of the innermost container is complete.
    auto took_value = [&](std::size_t start, std::size_t end, std::uint32_t height) {
      Frame& top = stack.back();
      top.height = std::max(top.height, height + 1);
      if (top.object && top.pending >= 0) {
        top.fields[static_cast<std::size_t>(top.pending)] = Span{start, end};  // a repeated key: the last wins
        top.any_field = true;
      }
      top.expect = Expect::comma;
    };

    open_object(k);
    std::size_t pos = opens_[k] + 1;
    while (true) {
      while (pos < text_.size() && is_json_space(text_[pos])) ++pos;
      if (pos >= text_.size()) return fail();
      Frame& top = stack.back();
      const char c = text_[pos];

      if ((top.expect == Expect::first_key || top.expect == Expect::comma) && top.object && c == '}') {
        ++pos;
        scans_[top.ordinal] = Scan{pos, top.height, State::ok};
        if (top.any_field && top.fields[kName].present()) fields_[top.ordinal] = top.fields;
        const std::size_t start = opens_[top.ordinal];
        const std::uint32_t height = top.height;
        stack.pop_back();
        if (stack.empty()) return;
        took_value(start, pos, height);
        continue;
      }
      if ((top.expect == Expect::first_value || top.expect == Expect::comma) && !top.object && c == ']') {
        ++pos;
        const std::size_t start = top.ordinal;  // arrays keep their start here
        const std::uint32_t height = top.height;
        stack.pop_back();
        took_value(start, pos, height);
        continue;
      }

      switch (top.expect) {
        case Expect::comma:
          if (c != ',') return fail();
          ++pos;
          top.expect = top.object ? Expect::key : Expect::value;
          continue;
        case Expect::first_key:
        case Expect::key: {
          if (c != '"') return fail();
          std::size_t end = scan_string(pos);
          if (end == kNone) return fail();
          top.pending = call_key(text_.substr(pos, end - pos));
          top.expect = Expect::colon;
          pos = end;
          continue;
        }
        case Expect::colon:
          if (c != ':') return fail();
          ++pos;
          top.expect = Expect::value;
          continue;
        case Expect::value:
        case Expect::first_value:
          break;
      }

      // A value.
      if (c == '{') {
        std::size_t ordinal = ordinal_of(pos);
        if (ordinal >= opens_.size() || opens_[ordinal] != pos) return fail();  // every "{" has an ordinal
        const Scan& known = scans_[ordinal];
        if (known.state == State::bad) return fail();
        if (known.state == State::ok) {
          took_value(pos, known.end, known.height);
          pos = known.end;
        } else {
          open_object(ordinal);
          ++pos;
        }
        continue;
      }
      if (c == '[') {
        stack.push_back(Frame{false, pos, Expect::first_value});
        ++pos;
        continue;
      }
      std::size_t end = c == '"' ? scan_string(pos)
                        : (c == '-' || is_digit(c)) ? scan_number(pos)
                                                    : scan_literal(pos);
      if (end == kNone) return fail();
      took_value(pos, end, 0);
      pos = end;
    }
  }

  std::string_view text_;
  std::vector<std::size_t> opens_;       // position of every "{", by ordinal
  std::vector<std::size_t> brace_end_;   // one past the "}" that balances it, or kNone
  std::vector<std::size_t> prefix_end_;  // end of the text before it without trailing white space
  std::vector<Scan> scans_;
  std::unordered_map<std::size_t, CallFields> fields_;  // objects with a "name" key, by ordinal
};

ToolCall make_call(std::string name, json arguments) { return ToolCall{ToolFunction{std::move(name), std::move(arguments)}}; }

bool is_known(const std::string& name, const std::vector<std::string>& known_names) {
  return std::find(known_names.begin(), known_names.end(), name) != known_names.end();
}

// The arguments of a call object: an object, or a JSON text that holds one. Other values are passed by
// without being read, so a nest of calls under arrays is not read once per level.
std::optional<json> arguments_from(std::string_view value_text) {
  if (!value_text.starts_with('{') && !value_text.starts_with('"')) return std::nullopt;
  auto value = parse_json(value_text);
  if (!value) return std::nullopt;
  if (value->is_string()) {
    value = parse_json(value->get_ref<const std::string&>());
    if (!value) return std::nullopt;
  }
  if (!value->is_object()) return std::nullopt;
  return std::move(*value);
}

// {"name": <known>, "arguments" | "parameters" | "args": {...} or "{...}"}; the first of those keys
// that holds usable arguments counts.
std::optional<ToolCall> call_object(const ObjectIndex& index, std::size_t k, const std::vector<std::string>& known) {
  const CallFields* fields = index.call_fields(k);
  if (!fields) return std::nullopt;
  std::string_view name_text = index.field_text((*fields)[kName]);
  if (!name_text.starts_with('"')) return std::nullopt;  // only a string can name a tool: nothing else is read
  auto name = parse_json(name_text);
  if (!name || !name->is_string() || !is_known(name->get_ref<const std::string&>(), known)) return std::nullopt;
  for (int key : {kArguments, kParameters, kArgs}) {
    Span span = (*fields)[static_cast<std::size_t>(key)];
    if (!span.present()) continue;
    if (auto arguments = arguments_from(index.field_text(span)))
      return make_call(name->get<std::string>(), std::move(*arguments));
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> known_tool_names() {
  std::vector<std::string> names(RECOVERABLE_BUILTIN_TOOL_NAMES.begin(), RECOVERABLE_BUILTIN_TOOL_NAMES.end());
  auto manager = mcp_manager();
  if (!manager) return names;
  auto connections = (*manager)->connections();
  if (!connections) return names;
  for (const auto& connection : *connections)
    for (const auto& tool : connection.tools) names.push_back(mcp_tool_name(connection.name, tool.name));
  return names;
}

std::vector<ToolCall> parse_tool_calls_from_text(std::string_view text) {
  return parse_tool_calls_from_text(text, known_tool_names());
}

std::vector<ToolCall> parse_tool_calls_from_text(std::string_view text, const std::vector<std::string>& known_names) {
  const ObjectIndex index(text);
  const std::vector<std::size_t> candidates = index.candidates();

  // A call holds whatever is inside it: an object there, call-shaped or not, is part of its arguments and
  // no call of its own. So the calls found never overlap, and copying their arguments copies the text
  // about once. Spans nest or are apart, and candidates come in text order: one that starts before the
  // end of the last call found lies inside it.
  std::vector<ToolCall> calls;
  std::size_t covered_end = 0;
  for (std::size_t k : candidates) {
    if (!calls.empty() && index.span_start(k) < covered_end) continue;
    if (auto call = call_object(index, k, known_names)) {
      calls.push_back(std::move(*call));
      covered_end = index.span_end(k);
    }
  }
  if (!calls.empty()) return calls;

  // Objects that follow a known name, outside any other such object.
  std::vector<std::size_t> named;
  covered_end = 0;
  for (std::size_t k : candidates) {
    if (!named.empty() && index.span_start(k) < covered_end) continue;
    std::string_view before = index.text_before(k);
    if (before.empty()) continue;
    bool follows_a_name =
        std::any_of(known_names.begin(), known_names.end(), [&](const std::string& n) { return before.ends_with(n); });
    if (!follows_a_name) continue;
    named.push_back(k);
    covered_end = index.span_end(k);
  }
  // Each matching object is parsed once, however many names it follows.
  std::unordered_map<std::size_t, std::optional<json>> parsed;
  for (const auto& known : known_names) {
    for (std::size_t k : named) {
      if (!index.text_before(k).ends_with(known)) continue;
      auto [it, fresh] = parsed.try_emplace(k);
      if (fresh) {
        if (auto value = parse_json(index.span_text(k)); value && value->is_object()) it->second = std::move(*value);
      }
      if (it->second) calls.push_back(make_call(known, *it->second));
    }
  }
  return calls;
}

}  // namespace tolm
