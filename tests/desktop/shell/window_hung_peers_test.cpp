// Peers that never answer do not freeze the window: while the account service or the model server
// keeps a call from the page waiting, the page's quick calls are answered and a click on the page still
// works; an MCP server that never answers keeps no listing waiting at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "interface_window.hpp"

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;

namespace {

// A loopback server that takes connections and never says a word: the system completes each
// connection from the listening queue, and nothing ever reads or answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  const std::string& url() const { return url_; }  // empty when the socket could not listen

 private:
  int fd_ = -1;
  std::string url_;
};

class WindowHungPeers : public DrivenWindowTest {
 protected:
  // Starts `name` from the page without waiting for it; its outcome lands in window.__peer[name].
  void start_from_page(const std::string& name, const json& args) {
    auto started = window_->session().execute(
        "const [name, args] = arguments;"
        "window.__peer = window.__peer || {};"
        "window.__peer[name] = 'waiting';"
        "window.__TOLM__.invoke(name, args).then(() => { window.__peer[name] = 'answered'; },"
        "                                        (e) => { window.__peer[name] = 'failed: ' + e; });"
        "return true;",
        json::array({name, args}));
    ASSERT_TRUE(started) << started.error();
  }

  // Calls `name` from the page and answers what the page saw when its answer came: whether it
  // succeeded, and how the call to `peer` stood then.
  json quick_call_beside(const std::string& name, const std::string& peer) {
    auto r = window_->session().execute_async(
        "const [name, peer, done] = arguments;"
        "window.__TOLM__.invoke(name, {}).then("
        "  () => done({answer: 'ok', peer: window.__peer[peer]}),"
        "  (e) => done({answer: 'err:' + e, peer: window.__peer[peer]}));",
        json::array({name, peer}));
    return r ? *r : json{{"answer", "driver: " + r.error()}};
  }

  // A button added to the page: a click on it reaches the page only when the window's main thread
  // is free to deliver it.
  void click_probe() {
    auto added = window_->session().execute(
        "let b = document.getElementById('hung-peer-probe');"
        "if (!b) {"
        "  b = document.createElement('button');"
        "  b.id = 'hung-peer-probe';"
        "  b.textContent = 'probe';"
        "  b.style = 'position:fixed;left:10px;top:10px;z-index:2147483647;width:80px;height:30px';"
        "  b.onclick = () => { window.__clicks = (window.__clicks || 0) + 1; };"
        "  document.body.appendChild(b);"
        "}"
        "return window.__clicks || 0;");
    ASSERT_TRUE(added) << added.error();
    const int before = added->get<int>();
    ASSERT_TRUE(window_->session().click("#hung-peer-probe"));
    ASSERT_TRUE(window_->wait("return (window.__clicks || 0) > " + std::to_string(before) + ";"));
  }
};

TEST_F(WindowHungPeers, QuickCallsAndClicksAreAnsweredWhileAPeerHangs) {
  SilentServer account, ollama;
  ASSERT_FALSE(account.url().empty());
  ASSERT_FALSE(ollama.url().empty());
  // An MCP server that reads its input and never answers `initialize`.
  tolm::test::write_all(dir_.path() / ".tolm/config.json",
                        dump_compact(json{{"mcp_servers",
                                           {{"silent",
                                             {{"command", "sh"},
                                              {"args", {"-c", "cat > /dev/null"}},
                                              {"auto_connect", true}}}}}}));
  start_window(ollama.url());
  ASSERT_TRUE(window_->open());

  // The listing answers at once beside the silent server's connect (started with the window), and its
  // row says it is connecting.
  const std::string listed = window_->invoke("list_mcp_servers", json::object());
  ASSERT_TRUE(listed.starts_with("ok:")) << listed;
  const json rows = json::parse(listed.substr(3));
  ASSERT_EQ(rows.size(), 1u) << listed;
  EXPECT_EQ(rows[0]["name"], "silent");
  EXPECT_EQ(rows[0]["connected"], false) << listed;
  EXPECT_EQ(rows[0]["connecting"], true) << listed;

  struct Peer {
    std::string command;
    json args;
    std::chrono::seconds limit;  // when the program gives up on it
  };
  const Peer peers[] = {
      {"sign_in", {{"input", {{"email", "ann@example.com"}, {"password", "pw"}, {"remember", false},
                              {"endpoint", account.url()}}}}, 15s},
      {"list_models", json::object(), 10s},
  };
  for (const auto& peer : peers) {
    const auto started = std::chrono::steady_clock::now();
    start_from_page(peer.command, peer.args);
    for (const std::string quick : {"get_config", "list_transcripts"}) {
      json seen = quick_call_beside(quick, peer.command);
      EXPECT_EQ(seen["answer"], json("ok")) << quick << " beside " << peer.command << ": " << seen.dump();
      EXPECT_EQ(seen["peer"], json("waiting")) << quick << " beside " << peer.command << ": " << seen.dump();
    }
    click_probe();
    auto still = window_->session().execute("return window.__peer[arguments[0]];", json::array({peer.command}));
    EXPECT_TRUE(still && *still == "waiting") << peer.command;
    EXPECT_LT(std::chrono::steady_clock::now() - started, peer.limit) << peer.command;
  }
  window_->quit();
}

}  // namespace
