#pragma once
// Compaction: when a conversation fills 85 % of the runtime window at the start of a turn, its middle
// (between an optional leading "system" message and the last six) is replaced by a summary the model
// writes, or by a fixed digest when that request fails.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tolm/agent/hooks.hpp"
#include "tolm/config/config.hpp"
#include "tolm/model/chat_message.hpp"
#include "tolm/model/ollama_client.hpp"

namespace tolm {

inline constexpr double kCompactionThreshold = 0.85;
inline constexpr std::size_t kCompactionKeepLast = 6;

struct CompactionOutcome {
  std::vector<ChatMessage> messages;   // the list to use from now on
  std::optional<std::size_t> replaced;  // set when it compacted: how many messages the summary replaced
};

// Never fails; runs the "pre_compact" and "post_compact" hooks only when it compacts.
CompactionOutcome maybe_auto_compact_messages(const OllamaClient& client, std::string_view model,
                                              std::vector<ChatMessage> messages, const AppConfig& config,
                                              const HookLimits& hook_limits = {});

}  // namespace tolm
