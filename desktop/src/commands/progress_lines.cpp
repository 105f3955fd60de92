/*
 * Emits each line as an event and notes that one was sent, which finish() needs to know.
 */
#include "commands/progress_lines.hpp"

namespace tolm::desktop {

void ProgressLines::send(const std::string& line) {
  sent_ = true;
  context_.emit(kInstallProgressEvent, line);
}

}  // namespace tolm::desktop
