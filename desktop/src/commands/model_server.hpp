#pragma once
// The local model server as the model commands reach it (at ollama_base_url, independent of the chat
// client's address): the list of installed models and the streamed pull.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/model/ollama_client.hpp"

namespace tolm::desktop {

inline constexpr std::chrono::seconds kListModelsTimeout{10};
// A pull whose server sends nothing for this long is given up.
inline constexpr std::chrono::seconds kPullIdleLimit{60};

struct ModelEntry {
  std::string name;
  std::uint64_t size = 0;
  std::string modified_at;
};
ordered_json to_json(const ModelEntry& entry);

// GET {base}/api/tags. Elements without a non-empty name are left out; a size that is not a
// non-negative integer counts as 0, a modified_at that is not a text as "".
Result<std::vector<ModelEntry>> list_installed_models(const std::string& base_url,
                                                      std::chrono::milliseconds timeout = kListModelsTimeout);

// What one line of the pull stream means.
struct PullLine {
  std::optional<std::string> error;  // the record's "error" text: the pull ends with it
  std::string progress;              // the progress line; nothing is sent when it is blank
};
// None for a line that is skipped (blank or not JSON).
std::optional<PullLine> read_pull_line(std::string_view line);

// POST {base}/api/pull {"name": model, "stream": true}, sending each progress line through `progress`
// (first "Pulling <model> via Ollama…", last "Pulled <model>.") and answering "Pulled <model>.". No
// limit on the whole pull; one that receives nothing for `idle_limit` ends with "Ollama pull stalled:
// no data from the server for 60 s".
Result<std::string> pull_model(const std::string& base_url, const std::string& model,
                               const std::function<void(const std::string& line)>& progress,
                               std::chrono::milliseconds idle_limit = kPullIdleLimit);

}  // namespace tolm::desktop
