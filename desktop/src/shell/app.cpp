#include "shell/app.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bridge/start_theme.hpp"
#include "commands/command_topics.hpp"
#include "commands/mcp_startup.hpp"
#include "shell/shell.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/config/config.hpp"
#include "tolm/tools/desktop_tools.hpp"

namespace tolm::desktop {

namespace {

// Web process settings, read from the environment it inherits; the user's own choice there wins.
// Rendering that paints everywhere, Xvfb and virtual machines included. One thread marks the page's
// small script heap: by default the web process keeps a marking thread per core, each holding its own
// memory for a collection that takes a few milliseconds.
//
// The page lives as long as the window: no navigation ever drops its heap. The engine's generational
// collector keeps whatever is alive at each young collection (a turn's objects, and the page nodes their
// wrappers hold) and then collected its old generation neither on its timers nor when idle: over 200
// chat turns its heap after collection grew from 10 to 40 MB while the page's live objects stayed at
// 10 MB, and the web process grew by about 0.4 MB a turn. With every collection a whole one it keeps its
// live size; the page's heap is small, so one costs milliseconds.
//
// A function is compiled to machine code after ten times the engine's usual number of runs: most of
// the page's script runs a few times at start-up (the framework setting itself up, the first render)
// and its machine code then only held memory, about 4 MB of the idle window. What runs often (each
// chat update) still passes the mark within moments.
void choose_web_process_settings() {
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("JSC_numberOfGCMarkers", "1", 0);
  ::setenv("JSC_useGenerationalGC", "false", 0);
  ::setenv("JSC_thresholdForJITAfterWarmUp", "5000", 0);
  ::setenv("JSC_thresholdForJITSoon", "1000", 0);
}

struct ContextBuild {
  AppContext context;
  std::string error;
};

void* build_context(void* out) {
  auto* build = static_cast<ContextBuild*>(out);
  if (!interface_files_present()) {
    build->error = "the embedded interface files have no /index.html";
    return nullptr;
  }
  build->context = AppContext{};
  // The window and the page's first frame take the configured theme. With none (or an unreadable
  // configuration) the page goes by what it remembered, and the window stays dark.
  auto config = load_config();
  WindowConfig& window = build->context.main_window;
  window.theme = start_theme(config ? config->extra : json::object());
  window.background = start_background(window.theme);
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack while the main thread waits.
AppContext build_context_or_exit() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(&thread, &attr, build_context, &build) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!build.error.empty()) {
    std::fprintf(stderr, "tolm-desktop: cannot build the application context: %s\n", build.error.c_str());
    std::exit(101);
  }
  return build.context;
}

// SIGTERM, SIGINT and SIGHUP (a closed terminal) end the program as Quit does, at once: a signal asks
// nobody about anything, and the children still go with the program.
gboolean on_quit_signal(gpointer data) { quit_application(*static_cast<Shell*>(data)); }

void quit_on_signals(Shell& shell) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, &shell);
}

}  // namespace

int run() {
  choose_web_process_settings();
  static Shell shell;  // lives until the process ends
  shell.main_thread = std::this_thread::get_id();
  quit_on_signals(shell);
  shell.context = build_context_or_exit();
  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) {
    std::fputs("error while running tolm-desktop: cannot open the display\n", stderr);
    return 1;
  }
  g_set_prgname("tolm-desktop");
  g_set_application_name("Tolm");
  shell.token = uuid_v4_simple();
#ifdef TOLM_DEV_SERVER
  if (const char* dev = std::getenv("TOLM_DEV_SERVER"); dev != nullptr && std::strcmp(dev, "1") == 0) {
    shell.dev_origin = std::string(kDevServerOrigin);
  }
#endif
  if (const char* automation = std::getenv("TOLM_AUTOMATION"); automation != nullptr) {
    shell.automation = std::strcmp(automation, "1") == 0;
  }

  auto registry = build_command_registry();
  if (!registry) {
    std::fprintf(stderr, "tolm-desktop: %s\n", registry.error().c_str());
    return 1;
  }
  shell.registry = std::move(*registry);
  give_back_lent_keys();  // a typing call of a run that was killed may have left keys lent
  start_configured_mcp_servers();
  shell.command_context = std::make_shared<WindowContext>(shell);
  shell.dispatcher = std::make_unique<Dispatcher>(shell.registry, shell.command_context,
                                                  [](std::function<void()> task) { post_to_main(std::move(task)); });

  create_main_window(shell);
  create_status_item(shell);
#ifdef TOLM_TEST_HOOKS
  install_test_hooks(shell);
#endif
  gtk_main();
  quit_application(shell);
}

}  // namespace tolm::desktop
