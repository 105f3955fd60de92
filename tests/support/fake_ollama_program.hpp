#pragma once
// The fake-ollama program built beside the suites, as end-to-end runs start it: a script file in,
// its port on the first line of its output, every request recorded to a file as a JSON line.
#include <filesystem>
#include <string>

#include "tolm/common/child_process.hpp"

namespace tolm::test {

class FakeOllamaProgram {
 public:
  FakeOllamaProgram(const std::filesystem::path& script, const std::filesystem::path& record);
  ~FakeOllamaProgram() { terminate(); }
  FakeOllamaProgram(const FakeOllamaProgram&) = delete;
  FakeOllamaProgram& operator=(const FakeOllamaProgram&) = delete;

  int port() const { return port_; }  // 0 when it did not start
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Ends it with SIGTERM (every request it answered is on file then) and answers its exit status:
  // -1 when it did not exit by itself or was ended before.
  int terminate();

 private:
  SpawnedChild child_;
  int port_ = 0;
};

}  // namespace tolm::test
