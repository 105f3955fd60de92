// The command bridge on the page's side of the window: the injected script, the script-message
// handler that carries each call to the dispatcher (or to a granted framework command), and events
// to the page. Answers and events travel only as JSON text inside a string, never as script text.
#include <fmt/format.h>
#include <jsc/jsc.h>

#include <mutex>
#include <string>

#include "bridge/bridge_script.hpp"
#include "bridge/navigation_policy.hpp"
#include "bridge/start_theme.hpp"
#include "shell/shell.hpp"

namespace tolm::desktop {

namespace {

struct PendingTask {
  std::function<void()> run;
};

gboolean run_posted(gpointer data) {
  auto* task = static_cast<PendingTask*>(data);
  try {
    task->run();
  } catch (...) {
    // Nothing escapes into the main loop.
  }
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<PendingTask*>(data); }

// One reply per call: takes the reply object and sends exactly one answer through it.
class CallReply {
 public:
  CallReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~CallReply() {
    if (reply_) send(R"({"err":"the command ended without an answer"})");
    g_object_unref(context_);
  }
  CallReply(const CallReply&) = delete;
  CallReply& operator=(const CallReply&) = delete;

  void answer(const Result<ordered_json>& result) {
    ordered_json envelope = ordered_json::object();
    if (result) {
      envelope["ok"] = *result;
    } else {
      envelope["err"] = result.error();
    }
    send(dump_compact(envelope));
  }

  // A command's answer: its JSON text goes into the envelope as it stands (a raw answer is never
  // parsed here).
  void answer_command(Result<Answer> result) {
    if (!result) return answer(fail(std::move(result.error())));
    std::string body = std::move(*result).text();
    std::string text;
    text.reserve(body.size() + 8);
    text += R"({"ok":)";
    text += body;
    text += '}';
    send(text);
  }

 private:
  void send(const std::string& text) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

void run_framework_command(Shell& shell, FrameworkCommand command, const json& args,
                           std::shared_ptr<CallReply> reply) {
  auto answer = [reply](Result<ordered_json> r) { reply->answer(r); };
  switch (command) {
    case FrameworkCommand::event_listen: {
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        return answer(fail("invalid args `event` for command listen: expected a string"));
      }
      return answer(ordered_json(shell.listeners.listen(args["event"].get<std::string>())));
    }
    case FrameworkCommand::event_unlisten: {
      if (args.is_object() && args.contains("event") && args["event"].is_string() && args.contains("eventId") &&
          args["eventId"].is_number_unsigned()) {
        shell.listeners.unlisten(args["event"].get<std::string>(), args["eventId"].get<std::uint64_t>());
      }
      return answer(ordered_json(nullptr));
    }
    case FrameworkCommand::dialog_open: {
      auto request = read_folder_dialog_request(args);
      if (!request) return answer(fail(request.error()));
      return show_folder_dialog(shell, *request, answer);
    }
    case FrameworkCommand::dialog_message: {
      auto request = read_message_dialog_request(args);
      if (!request) return answer(fail(request.error()));
      return show_message_dialog(shell, *request, answer);
    }
    case FrameworkCommand::start_dragging:
      if (shell.window && shell.press_button != 0) {
        gtk_window_begin_move_drag(GTK_WINDOW(shell.window), static_cast<gint>(shell.press_button),
                                   static_cast<gint>(shell.press_root_x), static_cast<gint>(shell.press_root_y),
                                   shell.press_time);
      }
      return answer(ordered_json(nullptr));
    case FrameworkCommand::toggle_maximize:
      if (shell.window) {
        if (gtk_window_is_maximized(GTK_WINDOW(shell.window))) {
          gtk_window_unmaximize(GTK_WINDOW(shell.window));
        } else {
          gtk_window_maximize(GTK_WINDOW(shell.window));
        }
      }
      return answer(ordered_json(nullptr));
    case FrameworkCommand::minimize:
      if (shell.window) gtk_window_iconify(GTK_WINDOW(shell.window));
      return answer(ordered_json(nullptr));
    case FrameworkCommand::close:
      return quit_application(shell);
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                    gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto reply = std::make_shared<CallReply>(message_reply, jsc_value_get_context(value));
  // Calls count only from our own page, carrying this run's token.
  const char* page = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  if (!page || !is_interface_uri(page, shell.dev_origin) || !jsc_value_is_string(value)) {
    reply->answer(fail("call refused: not from the interface page"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto envelope = parse_json(text ? text : "");
  g_free(text);
  if (!envelope || !envelope->is_object() || !(*envelope)["token"].is_string() ||
      (*envelope)["token"].get<std::string>() != shell.token || !(*envelope)["cmd"].is_string() ||
      !(*envelope)["args"].is_string()) {
    reply->answer(fail("call refused: not from the interface page"));
    return TRUE;
  }
  const std::string name = (*envelope)["cmd"].get<std::string>();
  const std::string& args = (*envelope)["args"].get_ref<const std::string&>();
  try {
    if (is_framework_command_name(name)) {
      auto command = granted_framework_command(name);
      if (!command) {
        reply->answer(fail(not_allowed_text(name)));
        return TRUE;
      }
      auto parsed = parse_json(args);
      run_framework_command(shell, *command, parsed ? *parsed : json::object(), reply);
      return TRUE;
    }
    bool handled =
        shell.dispatcher->dispatch(name, args, [reply](Result<Answer> r) { reply->answer_command(std::move(r)); });
    if (!handled) reply->answer(fail(not_found_text(name)));
  } catch (const std::exception& e) {
    reply->answer(fail(std::string("command failed: ") + e.what()));
  }
  return TRUE;
}

}  // namespace

void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PendingTask{std::move(task)}, drop_posted);
}

void install_bridge(Shell& shell, WebKitUserContentManager* manager) {
  std::string script = bridge_script(shell.token);
  std::string own_pages = std::string(kInterfaceOrigin) + "/*";
  std::string dev_pages = shell.dev_origin + "/*";
  const char* allow[] = {own_pages.c_str(), shell.dev_origin.empty() ? nullptr : dev_pages.c_str(), nullptr};
  // The start theme first: the page's head reads it before the bundle (and the bridge) is there.
  for (const std::string& source : {start_theme_script(shell.context.main_window.theme), script}) {
    if (source.empty()) continue;
    WebKitUserScript* user_script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName.data(), nullptr);
}

bool deliver_to_page(Shell& shell, std::string_view event, const std::string& payload_json,
                     GAsyncReadyCallback delivered, gpointer data) {
  if (!shell.view || !shell.listeners.has_listeners(event)) return false;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "token", "s", shell.token.c_str());
  g_variant_dict_insert(&dict, "event", "s", std::string(event).c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  std::string body = "window." + std::string(kDeliverFunction) + "(token, event, payload);";
  webkit_web_view_call_async_javascript_function(shell.view, body.c_str(), -1, g_variant_dict_end(&dict), nullptr,
                                                 nullptr, nullptr, delivered, data);
  return true;
}

void emit_to_page(Shell& shell, std::string_view event, const std::string& payload_json) {
  (void)deliver_to_page(shell, event, payload_json, nullptr, nullptr);
}

void WindowContext::emit(std::string_view event, const ordered_json& payload) {
  post_to_main([&shell = shell_, event = std::string(event), payload = dump_compact(payload)] {
    emit_to_page(shell, event, payload);
  });
}

}  // namespace tolm::desktop
