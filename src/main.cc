// Program entry: sign-in flags, WebKit environment, start address, title, application context, and the
// window shell's event loop.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app_context.h"
#include "core/locale.h"
#include "core/panel_address.h"
#include "core/start.h"
#include "dispatcher.h"
#include "setup.h"
#include "signin/signin.h"
#include "zbase/os_error.h"
#include "zshell/shell.h"

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<zshell::Context> context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->context = zivek::build_app_context(zivek::app_asset_table());
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
zshell::Context build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_thread_stack);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) zshell::stop("cannot start the context-creation thread: " + zbase::os_error_text(err));
  pthread_join(thread, nullptr);
  if (!job.context) zshell::stop("the application context was not built");
  return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  zivek::signin::forbid_bus_autolaunch();
  zivek::signin::run_signin_flags(args);

  // WebKitGTK reads these when it starts its processes; a value the user set is kept, even an empty one.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Threads may start now that the environment is set: the start decision's slow pieces get going
  // while the window shell starts.
  zivek::signin::warm_up_for_start();

  const std::string& panel = zivek::panel_address();
  std::string start_url = zivek::choose_start_url(args, panel);
  std::string title = zivek::window_title_for_locale();

  zshell::Context context = build_context_on_own_thread();

  zshell::Builder builder;
  builder.context(std::move(context))
      .invoke_handler(zivek::app_invoke_handler)
      .setup([input = zivek::SetupInput{std::move(title), std::move(start_url)}](zshell::App& app) mutable {
        return zivek::app_setup(app, std::move(input));
      });
  auto application = builder.build();
  if (!application) zshell::stop("error while running zivek desktop shell: " + application.error());
  application.value()->run();
}
