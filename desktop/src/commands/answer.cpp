#include "commands/answer.hpp"

namespace tolm::desktop {

std::string Answer::text() && {
  if (raw_) return std::move(raw_->text);
  return dump_compact(value_);
}

Result<ordered_json> Answer::value() && {
  if (!raw_) return std::move(value_);
  auto parsed = parse_ordered_json(raw_->text);
  if (!parsed) return fail("the answer is not JSON: " + parsed.error());
  return parsed;
}

Result<ordered_json> answer_value(Result<Answer> answer) {
  if (!answer) return fail(std::move(answer.error()));
  return std::move(*answer).value();
}

}  // namespace tolm::desktop
