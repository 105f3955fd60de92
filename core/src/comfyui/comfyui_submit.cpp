/*
 * Queues a finished workflow on a ComfyUI server, waits for the run to end and stores the
 * resulting media on disk. Control passes through three kinds of request in a fixed order: /prompt
 * hands back a prompt id, /history/<id> is polled until that id shows up, and /view is asked once
 * for each usable file the history lists. The small helpers guard the step from the server's
 * loosely shaped JSON to local file names. A failed step ends the call with a message that names
 * the step; files saved before it stay on disk.
 */
#include "tolm/comfyui/comfyui_submit.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <thread>

#include "tolm/base/os_error.hpp"
#include "tolm/comfyui/comfyui_server.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/http_client.hpp"
#include "tolm/common/text_helpers.hpp"

namespace tolm {

namespace {

// The three values /view needs to find one file on the server. They are used for the query string,
// and only the extension of the file name reaches the local disk.
struct OutputFile {
  std::string filename;
  std::string subfolder;
  std::string type;
};

// Falls back when the key is missing and also when its value is not a string, so "subfolder": null
// reads as the fallback instead of raising a type error.
std::string text_or(const json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// The extension of the file name's last component: after its last dot, none for a name without one
// or with only a leading dot (".hidden"), and none when it would be empty.
std::optional<std::string> extension_of(std::string_view filename) {
  // The folder part is cut off first so that a dot in it does not count: "v1.5/clip" has no
  // extension, rather than "5/clip".
  auto slash = filename.rfind('/');
  std::string_view name = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// With kind "image", "a/b.webp" becomes "image-", eight characters of a fresh UUID and ".webp"; a
// name without an extension gets ".png". The extension comes from the last path component, so it
// holds no '/' that would add a folder to the target.
std::string saved_name(std::string_view kind, std::string_view comfy_filename) {
  return fmt::format("{}-{}.{}", kind, uuid_v4().substr(0, 8), extension_of(comfy_filename).value_or("png"));
}

}  // namespace

// Blocks the calling thread until the run is recorded, fails or times out. On success the list has
// at least one path, in the order the files were fetched, because an empty list is turned into a
// failure at the end.
Result<std::vector<std::filesystem::path>> comfyui_submit_and_fetch(const AppConfig& config, json workflow,
                                                                    const std::filesystem::path& output_dir,
                                                                    std::string_view kind,
                                                                    const ComfyuiPolling& polling) {
  const std::string base_url = comfyui_url_for(config);

  // Submit.
  json submission = json::object();
  submission["client_id"] = uuid_v4();
  submission["prompt"] = std::move(workflow);
  HttpRequest submit;
  submit.method = "POST";
  submit.url = base_url + "/prompt";
  submit.headers = {{"Content-Type", "application/json"}};
  submit.body = dump_compact(submission);
  submit.timeout = polling.request_timeout;
  auto submitted = http_send(submit);
  // No HTTP answer at all is told apart from an error status below, and only this message asks
  // whether the server is running.
  if (!submitted) return fail(fmt::format("ComfyUI submit (is it running at {}?): {}", base_url, submitted.error().text));
  if (submitted->status >= 400)
    return fail("ComfyUI rejected prompt: " + http_status_error_text(submitted->status, submitted->reason, submit.url));
  auto answer = parse_json(submitted->body);
  if (!answer) return fail("ComfyUI submit json: " + answer.error());
  // A body such as [] parses but is not an object. Then find is skipped, and the repeated
  // is_object test below stops before the iterator is read.
  auto id_it = answer->is_object() ? answer->find("prompt_id") : answer->end();
  if (!answer->is_object() || id_it == answer->end() || !id_it->is_string())
    return fail("ComfyUI did not return prompt_id: " + dump_compact(*answer));
  const std::string prompt_id = id_it->get<std::string>();

  // Poll the history until the run is recorded. Only an error status is retried.
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = Clock::now() + polling.limit;
  json history;
  for (;;) {
    // The deadline is tested before the sleep, so a call can outlast the limit by one interval and
    // one request. With a limit of 10 s and an interval of 2 s, a pass begun at 9.9 s still polls
    // at about 11.9 s.
    if (Clock::now() > deadline) return fail("ComfyUI generation timed out for prompt " + prompt_id);
    // Sleeping at the top also spaces out the retries that come back through `continue`.
    std::this_thread::sleep_for(polling.interval);
    HttpRequest poll;
    poll.url = base_url + "/history/" + prompt_id;
    poll.timeout = polling.request_timeout;
    auto polled = http_send(poll);
    if (!polled) return fail("ComfyUI poll: " + polled.error().text);
    if (polled->status < 200 || polled->status > 299) continue;
    auto parsed = parse_json(polled->body);
    if (!parsed) return fail("ComfyUI poll json: " + parsed.error());
    // An object without the id means that the run is not recorded yet, so the loop goes on.
    // Whether the record holds outputs is checked after the loop.
    if (parsed->is_object() && parsed->contains(prompt_id)) {
      history = std::move(*parsed);
      break;
    }
  }

  // write_file_atomic opens the parent folder and does not create it, so it has to exist before
  // the first save. An existing folder is no error here.
  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  if (ec) return fail("output dir: " + os_error_text(ec));

  // The loop ended only because this key exists, so the lookup adds nothing. `record` and
  // `outputs` refer into `history`, which must stay unchanged while they are in use.
  const json& record = history[prompt_id];
  if (!record.is_object() || !record.contains("outputs")) return fail("ComfyUI returned no outputs");
  const json& outputs = record["outputs"];
  if (!outputs.is_object()) return fail("ComfyUI outputs not an object");

  // Nodes in ascending key order (the object keeps its keys sorted), then images, gifs, videos.
  std::vector<std::filesystem::path> saved;
  for (const auto& [node_id, node] : outputs.items()) {
    // Entries of an unexpected shape are passed over, here and below, so one odd node does not
    // cost the files of the others.
    if (!node.is_object()) continue;
    for (const char* key : {"images", "gifs", "videos"}) {
      auto list = node.find(key);
      if (list == node.end() || !list->is_array()) continue;
      for (const json& item : *list) {
        if (!item.is_object()) continue;
        OutputFile file{text_or(item, "filename", ""), text_or(item, "subfolder", ""), text_or(item, "type", "output")};
        if (file.filename.empty()) continue;

        HttpRequest fetch;
        // Each value is encoded by itself; a '&' or a space in a file name would otherwise break
        // the query apart.
        fetch.url = fmt::format("{}/view?filename={}&subfolder={}&type={}", base_url, urlencode(file.filename),
                                urlencode(file.subfolder), urlencode(file.type));
        fetch.timeout = polling.request_timeout;
        auto fetched = http_send(fetch);
        if (!fetched) return fail(fmt::format("ComfyUI fetch {}: {}", file.filename, fetched.error().text));
        if (fetched->status >= 400)
          return fail(fmt::format("ComfyUI fetch {}: {}", file.filename,
                                  http_status_error_text(fetched->status, fetched->reason, fetch.url)));

        std::filesystem::path target = output_dir / saved_name(kind, file.filename);
        if (auto written = write_file_atomic(target, fetched->body); !written)
          return fail("write output: " + written.error());
        saved.push_back(std::move(target));
      }
    }
  }
  // Reached when the run finished but no node listed a named file under the three keys.
  if (saved.empty()) return fail("ComfyUI completed but produced no image/video outputs");
  return saved;
}

}  // namespace tolm
