#pragma once
// What a command answers: a JSON value, or JSON text already serialised (RawJson), which travels to
// the page as it stands, neither parsed nor dumped on the way. The text form is for answers whose
// value costs more to build and dump than the text itself (a stored conversation's messages).
#include <optional>
#include <string>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

// The text of exactly one JSON value, valid UTF-8.
struct RawJson {
  std::string text;
};

class Answer {
 public:
  // Implicit, so that a body answering a value (the most) needs no wrapping.
  Answer(ordered_json value) : value_(std::move(value)) {}
  Answer(RawJson raw) : raw_(std::move(raw)) {}

  bool is_raw() const { return raw_.has_value(); }
  // The compact JSON text: the raw text as it stands, or the value dumped.
  std::string text() &&;
  // The value: the raw text parsed (keys in their written order).
  Result<ordered_json> value() &&;

 private:
  ordered_json value_;
  std::optional<RawJson> raw_;
};

// For callers that take values (test harnesses): a raw answer parsed.
Result<ordered_json> answer_value(Result<Answer> answer);

}  // namespace tolm::desktop
