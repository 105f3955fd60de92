#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <stdexcept>

namespace tolm::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolm-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

pid_t parent_of(pid_t pid) {
  const std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("\nPPid:\t");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(status.substr(at + 7)));
}

void write_all(const std::filesystem::path& p, const std::string& text) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h ? std::filesystem::path(h) : std::filesystem::path();
}

std::filesystem::path source_dir() {
  const char* s = std::getenv("TOLM_SOURCE_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

std::filesystem::path binary_dir() {
  const char* s = std::getenv("TOLM_BINARY_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace tolm::test
