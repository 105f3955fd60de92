#pragma once
// The progress lines of one long operation (a model pull, a ComfyUI install or checkpoint download),
// sent to the page as they come. The page shows the latest line in one progress message; a failure
// after some lines ends that message with "[error] " and the failure's text, so it does not stand on
// the last step as if the operation had finished.
#include <string>
#include <string_view>

#include "commands/command_context.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

// How the page marks a failure (the same prefix as a failed turn's closing message).
inline constexpr std::string_view kFailedLinePrefix = "[error] ";

class ProgressLines {
 public:
  explicit ProgressLines(CommandContext& context) : context_(context) {}

  void send(const std::string& line);

  // Passes the operation's result on; a failure after lines were sent is sent as the last line.
  template <class T>
  Result<T> finish(Result<T> result) {
    if (!result && sent_) send(std::string(kFailedLinePrefix) + result.error());
    return result;
  }

 private:
  CommandContext& context_;
  bool sent_ = false;
};

}  // namespace tolm::desktop
