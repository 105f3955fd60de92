#pragma once
// Context windows and token estimates: sizes come from text lengths and a table of model families,
// never from the model server.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tolm/model/chat_message.hpp"

namespace tolm {

// The working window assumed for every model, whatever its nominal one.
inline constexpr std::uint64_t kRuntimeWindowCap = 8192;

struct TokenUsage {
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
  double percent = 0;  // one decimal place
  std::uint64_t remaining = 0;
  std::uint64_t context_window = 0;
  std::uint64_t runtime_window = 0;
  bool warn = false;      // at least 80 % of the limit
  bool critical = false;  // at least 85 % of the limit
  bool operator==(const TokenUsage&) const = default;
};

// 4 + a quarter of the content's bytes (+ a quarter of the tool calls' JSON); roles, names and
// images cost nothing.
std::uint64_t estimate_message_tokens(const ChatMessage& message);
std::uint64_t estimate_tokens(const std::vector<ChatMessage>& messages);

// By family (the name before its first ":"), exactly and case-sensitively; 32768 when not listed.
std::uint64_t get_context_window(std::string_view model);
std::uint64_t get_runtime_context_window(std::string_view model, std::uint64_t context_window);

TokenUsage token_usage(std::string_view model, const std::vector<ChatMessage>& messages);

}  // namespace tolm
