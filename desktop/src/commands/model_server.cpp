/*
 * Talks to the Ollama server over HTTP, once for the list of installed models and once, as a
 * stream, for a pull. In a pull, the arriving pieces gather in a buffer that is cut at newlines;
 * read_pull_line turns each line into an error, a progress text or nothing, and the caller's
 * callback gets the progress. Both requests report transport failures and error statuses as texts,
 * while odd fields inside a readable answer are passed over.
 */
#include "commands/model_server.hpp"

#include <fmt/format.h>

#include "tolm/common/http_client.hpp"
#include "tolm/common/http_reason.hpp"
#include "tolm/common/time.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm::desktop {

namespace {

// Rounded to the nearest whole percent, halves away from zero; exact for any 64-bit counts.
std::uint64_t percent_of(std::uint64_t completed, std::uint64_t total) {
  using wide = unsigned __int128;
  // Adding half the divisor before dividing does the rounding: 1 of 8 gives (200 + 8) / 16 = 13,
  // for 12.5 percent. The 128-bit type is needed because completed * 200 can exceed 64 bits. A
  // total of 0 would divide by zero, so the caller rules it out first.
  return static_cast<std::uint64_t>((wide(completed) * 200 + total) / (wide(total) * 2));
}

// The pointer reaches into `object` and holds only while that value lives unchanged; null means
// the key is absent.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

ordered_json to_json(const ModelEntry& entry) {
  ordered_json out = ordered_json::object();
  out["name"] = entry.name;
  out["size"] = entry.size;
  out["modified_at"] = entry.modified_at;
  return out;
}

Result<std::vector<ModelEntry>> list_installed_models(const std::string& base_url, std::chrono::milliseconds timeout) {
  const std::string url = base_url + "/api/tags";
  // One limit covers connecting, the request and the whole body.
  auto response = http_send(HttpRequest{.url = url, .timeout = timeout, .follow_redirects = true});
  if (!response) return fail(response.error().text);
  // An answer with an error status still counts as a response here, so it is turned into a failure
  // before its body is parsed as a model list.
  if (response->status >= 400 && response->status <= 599) {
    return fail(fmt::format("server answered {} for url ({})", status_text(response->status), url));
  }
  auto body = parse_json(response->body);
  if (!body) return fail("error decoding response body: " + body.error());

  std::vector<ModelEntry> entries;
  const json* models = body->is_object() ? member(*body, "models") : nullptr;
  // Valid JSON without a "models" array gives an empty list, not a failure.
  if (models == nullptr || !models->is_array()) return entries;
  for (const auto& element : *models) {
    if (!element.is_object()) continue;
    const json* name = member(element, "name");
    if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    ModelEntry entry{.name = name->get<std::string>()};
    if (const json* size = member(element, "size"); size && size->is_number_unsigned()) {
      entry.size = size->get<std::uint64_t>();
    }
    if (const json* modified = member(element, "modified_at"); modified && modified->is_string()) {
      entry.modified_at = modified->get<std::string>();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<PullLine> read_pull_line(std::string_view line) {
  if (is_blank(line)) return std::nullopt;
  auto parsed = parse_json(line);
  if (!parsed) return std::nullopt;
  const json& record = *parsed;
  // JSON that is no object gives neither error nor progress, so pull_model sends nothing for it
  // and reads on.
  if (!record.is_object()) return PullLine{};
  // The error is looked at first, so a record that also has a status still ends the pull.
  if (const json* error = member(record, "error"); error && error->is_string()) {
    return PullLine{.error = error->get<std::string>()};
  }
  const json* status = member(record, "status");
  std::string text = status && status->is_string() ? status->get<std::string>() : std::string();
  const json* total = member(record, "total");
  const json* completed = member(record, "completed");
  // The percentage needs both counts and a total above 0. Status "pulling" with completed 50 and
  // total 200 becomes "pulling — 25%"; without usable counts the status stands alone.
  if (total && total->is_number_unsigned() && total->get<std::uint64_t>() != 0 && completed &&
      completed->is_number_unsigned()) {
    text += fmt::format(" — {}%", percent_of(completed->get<std::uint64_t>(), total->get<std::uint64_t>()));
  }
  return PullLine{.progress = std::move(text)};
}

Result<std::string> pull_model(const std::string& base_url, const std::string& model,
                               const std::function<void(const std::string& line)>& progress,
                               std::chrono::milliseconds idle_limit) {
  const std::string url = base_url + "/api/pull";
  progress(fmt::format("Pulling {} via Ollama…", model));

  ordered_json request_body = ordered_json::object();
  request_body["name"] = model;
  request_body["stream"] = true;

  // The answer's status decides how its body is read: an error answer is kept whole as text, a
  // success is read line by line as it arrives.
  std::optional<long> status;
  std::string error_body;
  std::string pending;                       // an incomplete last line
  std::optional<std::string> stream_failure;  // ends the pull: a record's error or an unreadable line

  // False stops the pull, and stream_failure is set before each such return; the code after the
  // transfer relies on that when it reads the failure's text.
  auto handle_line = [&](std::string_view line) -> bool {
    // Checked on a whole line, not on a piece, because a piece may end in the middle of a
    // multi-byte character.
    if (!is_valid_utf8(line)) {
      stream_failure = "stream did not contain valid UTF-8";
      return false;
    }
    auto read = read_pull_line(line);
    if (!read) return true;
    if (read->error) {
      stream_failure = std::move(*read->error);
      return false;
    }
    if (!is_blank(read->progress)) progress(read->progress);
    return true;
  };

  HttpRequest request{
      .method = "POST",
      .url = url,
      .headers = {{"Content-Type", "application/json"}},
      .body = dump_compact(request_body),
      .idle_timeout = idle_limit,
      .follow_redirects = true,
  };
  // Stays empty until the server answers, which later tells an unreachable server from a transfer
  // that broke off.
  request.on_status = [&](long code, std::string_view) { status = code; };
  request.on_body = [&](std::string_view piece) -> bool {
    if (status && (*status < 200 || *status > 299)) {
      error_body.append(piece);
      return true;
    }
    pending.append(piece);
    std::size_t start = 0;
    // A piece may hold several lines or part of one. Of "A\nB\nC", A and B are handled here and C
    // stays in `pending` until its newline or the end of the stream.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!handle_line(std::string_view(pending).substr(start, end - start))) return false;
    }
    pending.erase(0, start);
    return true;
  };

  auto response = http_send(request);
  // Comes before the transport's result, since a transfer stopped by on_body may itself be
  // reported as failed, and the record's own error says more.
  if (stream_failure) return fail(*stream_failure);
  if (!response) {
    if (response.error().kind == HttpFailureKind::idle)
      return fail(fmt::format("Ollama pull stalled: no data from the server for {}", duration_text(idle_limit)));
    if (!status) {
      return fail(unreachable_ollama_text(base_url, response.error().text));
    }
    return fail(response.error().text);
  }
  if (response->status < 200 || response->status > 299) {
    // An error body that is not valid UTF-8 is left out whole; the message then ends after the
    // status.
    if (!is_valid_utf8(error_body)) error_body.clear();
    return fail(fmt::format("Ollama pull failed ({}): {}", status_text(response->status), error_body));
  }
  // The stream may end without a newline, so the last line is still waiting here and can still
  // fail the pull.
  if (!pending.empty() && !handle_line(pending)) return fail(*stream_failure);

  std::string done = fmt::format("Pulled {}.", model);
  progress(done);
  return done;
}

}  // namespace tolm::desktop
