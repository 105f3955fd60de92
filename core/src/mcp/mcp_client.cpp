#include "tolm/mcp/mcp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <utility>

#include "tolm/base/os_error.hpp"
#include "tolm/common/time.hpp"

#ifndef TOLM_VERSION
#define TOLM_VERSION "0.0.0"
#endif

namespace tolm {

namespace {

// Revisions whose tools messages this client reads; the server may answer with an older one.
constexpr std::array<std::string_view, 4> kKnownRevisions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                            "2024-11-05"};
// How long the reader may block on answering a server request before it gives up on that answer.
constexpr std::chrono::milliseconds kReplyLimit{5'000};
// How long a dead server's exit status is waited for after its output closed.
constexpr std::chrono::milliseconds kExitPeek{200};

std::string describe_exit(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return fmt::format("the server exited with status {}", info.si_status);
  return fmt::format("the server was ended by signal {}", info.si_status);
}

std::optional<std::int64_t> integer_id(const json& id) {
  if (id.is_number_integer()) return id.get<std::int64_t>();
  if (id.is_number_unsigned() && id.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(id.get<std::uint64_t>());
  return std::nullopt;
}

std::string describe_error(const json& error) {
  std::string message = "no message";
  if (error.is_object()) {
    auto m = error.find("message");
    if (m != error.end() && m->is_string()) message = m->get<std::string>();
    auto c = error.find("code");
    if (c != error.end() && c->is_number_integer())
      return fmt::format("the server answered error {}: {}", c->get<std::int64_t>(), message);
  }
  return fmt::format("the server answered an error: {}", message);
}

}  // namespace

Result<std::shared_ptr<McpClient>> McpClient::start(ChildSpec spec, McpLimits limits) {
  spec.input = ChildInput::pipe;
  spec.inherit_stderr = true;
  auto child = TOLM_TRY(spawn_child(spec));
  std::shared_ptr<McpClient> client(new McpClient(std::move(child), limits));
  if (!client->wake_read_) {
    int e = errno;
    client->close();
    return fail(os_error_text(e));
  }
  client->reader_ = std::thread([c = client.get()] { c->reader_loop(); });
  return client;
}

McpClient::McpClient(SpawnedChild child, McpLimits limits)
    : pid_(child.process.pid()),
      process_(std::move(child.process)),
      stdin_(std::move(child.stdin_fd)),
      stdout_(std::move(child.stdout_fd)),
      limits_(limits) {
  // Writes poll with a deadline, so a server that stops reading cannot block the caller.
  ::fcntl(stdin_.get(), F_SETFL, ::fcntl(stdin_.get(), F_GETFL) | O_NONBLOCK);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    wake_read_.reset(wake[0]);
    wake_write_.reset(wake[1]);
  }
}

McpClient::~McpClient() { close(); }

Status McpClient::initialize() {
  json params = {{"protocolVersion", std::string(kMcpProtocolRevision)},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "tolm"}, {"version", TOLM_VERSION}}}};
  // The initialize request is never cancelled: the protocol forbids it.
  auto result = TOLM_TRY(request("initialize", std::move(params), limits_.initialize, false));
  if (!result.is_object()) return fail("the initialize answer is not an object");
  auto version = result.find("protocolVersion");
  if (version == result.end() || !version->is_string())
    return fail("the initialize answer names no protocol revision");
  auto chosen = version->get<std::string>();
  if (std::find(kKnownRevisions.begin(), kKnownRevisions.end(), chosen) == kKnownRevisions.end())
    return fail(fmt::format("the server chose protocol revision {}, which this client does not speak", chosen));
  json note = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  return send(note, Clock::now() + limits_.initialize);
}

Result<std::vector<McpToolDescription>> McpClient::list_tools() {
  std::vector<McpToolDescription> tools;
  std::set<std::string> seen_cursors;
  std::optional<std::string> cursor;
  for (;;) {
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    auto page = TOLM_TRY(request("tools/list", std::move(params), limits_.list_page, true));
    if (!page.is_object()) return fail("the tools/list answer is not an object");
    auto list = page.find("tools");
    if (list == page.end() || !list->is_array()) return fail("the tools/list answer has no tools array");
    for (const auto& item : *list) {
      if (!item.is_object()) return fail("a tool in the tools/list answer is not an object");
      auto name = item.find("name");
      if (name == item.end() || !name->is_string()) return fail("a tool in the tools/list answer has no name");
      auto schema = item.find("inputSchema");
      if (schema == item.end() || !schema->is_object())
        return fail(fmt::format("the tool {} has no inputSchema object", name->get<std::string>()));
      McpToolDescription tool{.name = name->get<std::string>(), .input_schema = *schema};
      auto description = item.find("description");
      if (description != item.end() && description->is_string()) tool.description = description->get<std::string>();
      tools.push_back(std::move(tool));
    }
    auto next = page.find("nextCursor");
    if (next == page.end() || next->is_null()) break;
    if (!next->is_string()) return fail("the tools/list answer has a nextCursor that is not a string");
    // A server that names a cursor again would page for ever.
    if (!seen_cursors.insert(next->get<std::string>()).second) break;
    cursor = next->get<std::string>();
  }
  return tools;
}

Result<json> McpClient::call_tool(std::string_view tool, const json& arguments) {
  json params = {{"name", std::string(tool)}, {"arguments", arguments}};
  return request("tools/call", std::move(params), limits_.call, true);
}

Result<json> McpClient::request(std::string_view method, json params, std::chrono::milliseconds limit,
                                bool cancellable) {
  auto deadline = Clock::now() + limit;
  std::int64_t id;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(*closed_);
    id = next_id_++;
    pending_[id] = std::nullopt;
  }
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
  auto sent = send(message, deadline);

  std::unique_lock lock(mutex_);
  if (!sent) {
    pending_.erase(id);
    // A write fails when the server is gone; its own exit tells more than the broken pipe.
    changed_.wait_for(lock, kExitPeek, [&] { return closed_.has_value(); });
    return fail(closed_ ? *closed_ : sent.error());
  }
  bool answered = changed_.wait_until(lock, deadline, [&] { return pending_[id].has_value() || closed_; });
  auto slot = std::move(pending_[id]);
  pending_.erase(id);
  if (slot) return std::move(*slot);
  if (answered) return fail(*closed_);
  lock.unlock();
  if (cancellable) {
    json cancel = {{"jsonrpc", "2.0"},
                   {"method", "notifications/cancelled"},
                   {"params", {{"requestId", id}, {"reason", "timed out"}}}};
    (void)send(cancel, Clock::now() + kReplyLimit);
  }
  // A server that let a request run out is taken as stuck: the connection takes no more requests, so the
  // next caller starts afresh instead of waiting the same limit again.
  std::string why = fmt::format("no answer within {}", duration_text(limit));
  mark_closed(why + "; the connection was given up");
  return fail(why);
}

Status McpClient::send(const json& message, Clock::time_point deadline) {
  std::string line = dump_compact(message);
  line.push_back('\n');
  std::lock_guard write_lock(write_mutex_);
  std::size_t done = 0;
  while (done < line.size()) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || !stdin_) return fail("the connection was closed");
    }
    ssize_t n = ::write(stdin_.get(), line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(os_error_text(errno));
    auto now = Clock::now();
    if (now >= deadline) {
      // Half a message on the pipe would garble every later one: the connection is unusable.
      if (done > 0) mark_closed("the server stopped reading its input");
      return fail("the server stopped reading its input");
    }
    // Short slices so that close() is not kept waiting by a stuck write.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{stdin_.get(), POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, 50)));
  }
  return {};
}

void McpClient::reader_loop() {
  std::string buffer;
  char chunk[65536];
  // The keeper's end with the output still open: the keeper was killed on its own (or the server left
  // something holding its output). The server counts as ended; reaping the keeper ends its group.
  UniqueFd keeper_end(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    pollfd fds[3] = {{stdout_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}, {keeper_end.get(), POLLIN, 0}};
    int r = ::poll(fds, keeper_end ? 3 : 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      mark_closed(fmt::format("reading from the server failed: {}", os_error_text(errno)));
      return;
    }
    if (fds[1].revents) return;  // close() ends the reader
    if (!fds[0].revents) {
      if (keeper_end && fds[2].revents) {  // what the server wrote before is read first
        mark_closed(end_reason());
        reap_if_ended();
        return;
      }
      continue;
    }
    ssize_t n = ::read(stdout_.get(), chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      mark_closed(end_reason());
      reap_if_ended();
      return;
    }
    std::size_t scanned = buffer.size();  // no line feed before this
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer.find('\n', std::max(start, scanned))) != std::string::npos; start = nl + 1) {
      std::string_view line(buffer.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      // A line that is not JSON (a stray print of the server) is skipped, as is any batch.
      if (auto message = parse_json(line); message && message->is_object()) handle_message(*message);
    }
    buffer.erase(0, start);
    if (buffer.size() > limits_.max_line) {
      abandon(fmt::format("the server sent a message line longer than {} MiB; it was disconnected",
                          limits_.max_line >> 20));
      return;
    }
  }
}

void McpClient::handle_message(const json& message) {
  auto method = message.find("method");
  auto id = message.find("id");
  if (method != message.end()) {
    if (!method->is_string() || id == message.end() || id->is_null()) return;  // a notification
    json answer = {{"jsonrpc", "2.0"}, {"id", *id}};
    if (method->get<std::string>() == "ping") answer["result"] = json::object();
    else answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
    (void)send(answer, Clock::now() + kReplyLimit);
    return;
  }
  if (id == message.end()) return;
  auto key = integer_id(*id);
  if (!key) return;
  std::optional<Result<json>> outcome;
  if (auto error = message.find("error"); error != message.end()) outcome = fail(describe_error(*error));
  else if (auto result = message.find("result"); result != message.end()) outcome = *result;
  else return;
  std::lock_guard lock(mutex_);
  auto slot = pending_.find(*key);
  if (slot == pending_.end() || slot->second) return;  // late answer of a request that timed out
  slot->second = std::move(outcome);
  changed_.notify_all();
}

bool McpClient::usable() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void McpClient::abandon(std::string reason) {
  mark_closed(std::move(reason));
  // Not reaped yet, so the group id still names this server's group only.
  std::lock_guard lock(mutex_);
  if (!stopping_) process_.kill_group();
}

void McpClient::mark_closed(std::string reason) {
  std::lock_guard lock(mutex_);
  if (!closed_) closed_ = std::move(reason);
  changed_.notify_all();
}

// Why the server's output ended: its exit when it comes soon, else the bare fact.
std::string McpClient::end_reason() {
  auto until = Clock::now() + kExitPeek;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT keeps the child unreaped, so close() can still signal its process group safely.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
      return describe_exit(info);
    if (Clock::now() >= until) return "the server closed its output";
    pollfd wake{wake_read_.get(), POLLIN, 0};
    if (::poll(&wake, 1, 10) > 0) return "the connection was closed";
  }
}

// A server that ended by itself is reaped as soon as its output closes, not left a zombie until its
// next use; whatever it left behind in its group goes first, while the group id is still its own.
void McpClient::reap_if_ended() {
  std::lock_guard lock(mutex_);
  if (stopping_ || !process_) return;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) return;
  process_.kill_group();
  process_.wait();
}

bool McpClient::wait_exit(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
      return true;
    if (Clock::now() >= until) return false;
    ::poll(nullptr, 0, 10);
  }
}

void McpClient::close() {
  std::call_once(close_once_, [this] {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (!closed_) closed_ = "the connection was closed";
      changed_.notify_all();
    }
    {
      // Writers see stopping_ within one poll slice and let go.
      std::lock_guard write_lock(write_mutex_);
      stdin_.reset();
    }
    if (process_) {
      if (!wait_exit(limits_.close_grace)) {
        ::kill(-pid_, SIGTERM);
        wait_exit(limits_.close_grace);
      }
      // The leader is not reaped yet, so its group id still names only its own group: whatever it left
      // behind goes too.
      process_.kill_group();
      process_.wait();
    }
    if (wake_write_) {
      char byte = 1;
      (void)!::write(wake_write_.get(), &byte, 1);
    }
    if (reader_.joinable()) {
      if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
      else reader_.join();
    }
    stdout_.reset();
  });
}

}  // namespace tolm
