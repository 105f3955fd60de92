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
  child_ = std::move(*spawned);
  std::string line;
  char c;
  while (::read(child_.stdout_fd.get(), &c, 1) == 1 && c != '\n') line += c;
  port_ = line.empty() ? 0 : std::stoi(line);
}

int FakeOllamaProgram::terminate() {
  int status = -1;
  if (child_.process) {
    ::kill(child_.process.pid(), SIGTERM);
    int raw = child_.process.wait();
    if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
  }
  child_.stdout_fd.reset();
  child_.stderr_fd.reset();
  return status;
}

}  // namespace tolm::test
