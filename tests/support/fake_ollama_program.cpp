#include "fake_ollama_program.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "test_support.hpp"

namespace tolm::test {

FakeOllamaProgram::FakeOllamaProgram(const std::filesystem::path& script, const std::filesystem::path& record) {
  auto spawned = spawn_child(ChildSpec{
      .argv = {(binary_dir() / "tests/fakes/fake-ollama").string(), script.string(), "--record", record.string()},
      .input = ChildInput::null});
  if (!spawned) return;
  child_ = *spawned;
  std::string line;
  char c;
  while (::read(child_.stdout_fd, &c, 1) == 1 && c != '\n') line += c;
  port_ = line.empty() ? 0 : std::stoi(line);
}

int FakeOllamaProgram::terminate() {
  int status = -1;
  if (child_.pid > 0) {
    ::kill(child_.pid, SIGTERM);
    int raw = 0;
    if (::waitpid(child_.pid, &raw, 0) == child_.pid && WIFEXITED(raw)) status = WEXITSTATUS(raw);
    child_.pid = -1;
  }
  for (int* fd : {&child_.stdout_fd, &child_.stderr_fd})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  return status;
}

}  // namespace tolm::test
