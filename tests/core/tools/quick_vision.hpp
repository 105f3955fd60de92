#pragma once
// The real vision call, for suites that point it at the fake server: without the pauses between its
// attempts.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/model/ollama_client.hpp"

namespace tolm::test {

inline Result<std::string> quick_vision(std::string_view model, std::string_view prompt,
                                        std::vector<std::string> images) {
  OllamaRetry retry;
  retry.sleep = [](std::chrono::milliseconds) {};
  return vision_chat(model, prompt, std::move(images), retry);
}

}  // namespace tolm::test
