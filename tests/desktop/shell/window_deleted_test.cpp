// A conversation deleted in the real window while its turn runs stays deleted when the turn ends: the
// file does not come back, and neither does its entry in the conversation list.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_server.hpp"
#include "interface_window.hpp"

using namespace tolm;
using namespace tolm::e2e;

namespace {

// A chat server whose every answer waits until the test lets it go.
class HeldChat {
 public:
  HeldChat() {
    server_.Post("/api/chat", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      const int n = ++arrived_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ >= n || stopping_; });
      res.set_content(R"({"model":"qwen2.5-coder:7b","message":{"role":"assistant","content":"answer )" +
                          std::to_string(n) + R"("},"done_reason":"stop","done":true})",
                      "application/json");
    });
    port_ = serving_.start(server_);
  }
  ~HeldChat() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    serving_.stop();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool ok() const { return port_ > 0; }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  fakes::ServingThread serving_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0, released_ = 0;
  bool stopping_ = false;
};

class WindowDeleted : public DrivenWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chat_.ok());
    project_ = dir_.path() / "project";
    std::filesystem::create_directories(project_);
    ASSERT_NO_FATAL_FAILURE(start_window("", desktop_program(), {{"OLLAMA_HOST", chat_.base_url()}}));
    ASSERT_NO_FATAL_FAILURE(open_in_project(project_, "return !!document.querySelector('textarea[aria-label=Message]');"));
  }

  std::string sidebar_holds(const std::string& text) {
    return "const nav = document.querySelector('nav[aria-label=Conversations]');"
           "return !!nav && nav.textContent.includes(" + dump_compact(json(text)) + ");";
  }
  std::string sidebar_lacks(const std::string& text) {
    return "const nav = document.querySelector('nav[aria-label=Conversations]');"
           "return !!nav && !nav.textContent.includes(" + dump_compact(json(text)) + ");";
  }
  bool turn_done() {
    return window_->wait("const b = document.querySelector('button[aria-label=Send]'); return !!b && !b.querySelector('span[aria-hidden]');").has_value();
  }

  HeldChat chat_;
  std::filesystem::path project_;
};

}  // namespace

TEST_F(WindowDeleted, ADeletionDuringTheTurnWinsOverItsEnd) {
  InterfaceWindow& w = *window_;
  const auto transcripts = dir_.path() / ".tolm/transcripts";
  // The stored conversations; the folder also keeps marks of deleted ones.
  auto stored = [&] {
    std::error_code ec;
    return std::count_if(std::filesystem::directory_iterator(transcripts, ec), std::filesystem::directory_iterator(),
                         [](const auto& entry) { return entry.path().extension() == ".jsonl"; });
  };

  // A first turn stores the conversation, which the list shows.
  ASSERT_OK(w.type("textarea[aria-label=Message]", "Kept until deleted\uE007"));
  ASSERT_TRUE(tolm::test::wait_until([&] { return chat_.arrived() == 1; }, kShow));
  chat_.release();
  ASSERT_OK(w.wait(sidebar_holds("Kept until deleted")));
  ASSERT_TRUE(turn_done());
  ASSERT_EQ(stored(), 1);

  // The second turn is held at the model while the conversation is deleted.
  ASSERT_OK(w.type("textarea[aria-label=Message]", "And one more\uE007"));
  ASSERT_TRUE(tolm::test::wait_until([&] { return chat_.arrived() == 2; }, kShow));
  ASSERT_OK(w.click("button[aria-label=\"More actions\"]"));
  ASSERT_OK(w.click_text("[role=menuitem]", "Delete conversation"));
  ASSERT_OK(w.wait(sidebar_lacks("Kept until deleted")));
  EXPECT_EQ(stored(), 0);

  // The turn ends: nothing comes back.
  chat_.release();
  ASSERT_TRUE(turn_done());
  EXPECT_EQ(stored(), 0);
  EXPECT_TRUE(w.wait(sidebar_lacks("Kept until deleted")));
  EXPECT_EQ(w.invoke("list_transcripts", {{"limit", 50}}), "ok:[]");
}
