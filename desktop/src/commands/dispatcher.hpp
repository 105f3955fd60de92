#pragma once
// The command dispatcher: matches a call's name against the registry's commands, decodes its arguments and
// runs the body off the calling main thread: a quick command on a small pool of workers the
// dispatcher owns, a command that waits on a peer on a thread of its own, so that no peer that
// hangs ever holds the workers quick commands need, at most PeerLimits::threads of them at once.
// Answers exactly once, always on the main thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_context.hpp"
#include "commands/command_registry.hpp"
#include "commands/peer_pool.hpp"
#include "commands/worker_pool.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

// Receives the answer: the body's JSON value or text, or the error text.
using Reply = std::function<void(Result<Answer> answer)>;
// A Reply for a caller that takes values: a raw answer is parsed for it.
Reply value_reply(std::function<void(Result<ordered_json> answer)> take);
// Runs a task on the main thread later (the window's main loop, or tolm-invoke's own loop).
using PostToMain = std::function<void(std::function<void()> task)>;

// Quick commands running at once: a few, so that one slow file walk leaves the others answered.
inline constexpr std::size_t kQuickWorkers = 4;

// Commands that wait on a peer: how many run at once, and how long one waits for a thread beyond that
// before it is answered "command `NAME` failed: no worker was free within 60 s".
struct PeerLimits {
  std::size_t threads = 64;
  std::chrono::milliseconds queue_wait{60'000};
};

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<CommandContext> context,
             PostToMain post_to_main, std::size_t quick_workers = kQuickWorkers, PeerLimits peers = {});

  // Main thread only. False when the registry has no such name (nothing runs, `reply` is dropped and
  // the caller answers not_found_text). True otherwise: `reply` is called exactly once on the main
  // thread: before dispatch returns for an argument failure, later (posted) for the body's answer.
  // `args_text` is the JSON text of the arguments object ("" means {}). A quick command's body
  // runs on the pool; the dispatcher's end drops the quick calls not yet started (never answered)
  // and waits for the running ones. A peer-waiting body runs on a peer thread (PeerPool), which
  // outlives the dispatcher when it must; one that waits past its limit for such a thread is answered
  // with that failure instead.
  bool dispatch(std::string_view name, std::string_view args_text, Reply reply);

  // Bodies started and not yet finished.
  std::size_t running() const { return running_->load(); }

 private:
  std::shared_ptr<const CommandRegistry> registry_;
  std::shared_ptr<CommandContext> context_;
  PostToMain post_to_main_;
  std::shared_ptr<std::atomic<std::size_t>> running_ = std::make_shared<std::atomic<std::size_t>>(0);
  PeerPool peers_;
  std::chrono::milliseconds queue_wait_;
  WorkerPool quick_;  // last: ended first, while everything its tasks use is still there
};

// "Command <name> not found"
std::string not_found_text(std::string_view name);

// Runs a body and turns an escaping exception into the error text; used by the dispatcher and by
// callers that run a body directly.
Result<Answer> run_body(std::string_view name, const CommandBody& body, const CommandArgs& args,
                        CommandContext& context);

}  // namespace tolm::desktop
