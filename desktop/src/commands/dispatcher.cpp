#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>

#include "tolm/common/time.hpp"

namespace tolm::desktop {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Reply value_reply(std::function<void(Result<ordered_json> answer)> take) {
  return [take = std::move(take)](Result<Answer> answer) { take(answer_value(std::move(answer))); };
}

Result<Answer> run_body(std::string_view name, const CommandBody& body, const CommandArgs& args,
                        CommandContext& context) {
  try {
    return body(args, context);
  } catch (const std::exception& e) {
    return fail(fmt::format("command `{}` failed: {}", name, e.what()));
  } catch (...) {
    return fail(fmt::format("command `{}` failed: unknown error", name));
  }
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<CommandContext> context,
                       PostToMain post_to_main, std::size_t quick_workers, PeerLimits peers)
    : registry_(std::move(registry)),
      context_(std::move(context)),
      post_to_main_(std::move(post_to_main)),
      peers_(peers.threads, peers.queue_wait),
      queue_wait_(peers.queue_wait),
      quick_(quick_workers) {}

bool Dispatcher::dispatch(std::string_view name, std::string_view args_text, Reply reply) {
  const CommandSpec* command = registry_->find(name);
  if (command == nullptr) return false;

  auto raw = parse_raw_args(args_text);
  if (!raw) {
    reply(fail(fmt::format("invalid args for command `{}`: {}", name, raw.error())));
    return true;
  }
  auto args = decode_args(command->name, command->args, *raw);
  if (!args) {
    reply(fail(args.error()));
    return true;
  }

  // The job owns copies of everything it touches, so an answer that arrives after the caller has
  // gone (or never arrives because the process quit) harms nothing. Exactly one of the job and its
  // expiry answers: it moves the shared reply into the task posted to the main thread, so whatever
  // the reply holds is let go there, never on a worker.
  running_->fetch_add(1);
  auto pending = std::make_shared<Reply>(reply);
  auto answer = [post = post_to_main_, running = running_, pending](Result<Answer> a) {
    running->fetch_sub(1);
    post([reply = std::move(*pending), a = std::move(a)]() mutable { reply(std::move(a)); });
  };
  auto job = [name = std::string(name), body = command->body, args = std::move(*args), context = context_,
              answer]() mutable { answer(run_body(name, body, args, *context)); };
  Status started;
  if (command->mode == CommandMode::quick) {
    started = quick_.post(std::move(job));
  } else {
    auto expired = [answer, text = fmt::format("command `{}` failed: no worker was free within {}", name,
                                               duration_text(queue_wait_))] { answer(fail(text)); };
    started = peers_.post(std::move(job), std::move(expired));
  }
  if (!started) {
    running_->fetch_sub(1);
    reply(fail(fmt::format("command `{}` failed: cannot start its worker: {}", name, started.error())));
  }
  return true;
}

}  // namespace tolm::desktop
