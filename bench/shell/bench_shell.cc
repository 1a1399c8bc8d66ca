// bench-shell: the time from Builder::build to the first page's load-finished, and the page-call round
// trip (answered on the main thread, and from a worker thread). Prints figures; run it with a display,
// e.g. tests/harness/with-session --no-keyring build/bench/shell/bench-shell
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "embedded/zshell_bench_page_html.h"
#include "zshell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool seen = false;
  if (event != WEBKIT_LOAD_FINISHED || seen) return;
  seen = true;
  std::printf("build to first load-finished: %.1f ms\n", ms_since(g_start));
}

bool handler(std::shared_ptr<zshell::Call> call) {
  const std::string& c = call->command();
  if (c == "bench.echo") {
    call->resolve(call->payload().json);
  } else if (c == "bench.async") {
    zshell::Runtime::global().spawn([call] { call->resolve(call->payload().json); });
  } else if (c == "bench.done") {
    const auto& a = call->payload().json;
    const double rounds = a.value("rounds", 1.0);
    std::printf("page call round trip, answered on the main thread: %.1f us (%g calls)\n",
                a.value("sync_ms", 0.0) * 1000.0 / rounds, rounds);
    std::printf("page call round trip, answered from a worker thread: %.1f us (%g calls)\n",
                a.value("async_ms", 0.0) * 1000.0 / rounds, rounds);
    call->resolve(nullptr);
    call->app().exit(0);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  zshell::Context context;
  context.description.product_name = "bench";
  context.assets = zshell::AssetTable({zshell::Asset{"/bench.html", zshell::bench::page_html}});
  context.page_api_script = std::string(zshell::page_api_script());
  zshell::CommandGrant local{zshell::GrantContext{zshell::GrantContext::Kind::Local, std::nullopt},
                             {*zshell::LabelPattern::compile("main")}, {}, std::nullopt};
  for (const char* c : {"bench.echo", "bench.async", "bench.done"}) context.permissions.capabilities.allowed[c] = {local};

  g_start = Clock::now();
  zshell::Builder builder;
  builder.context(std::move(context)).invoke_handler(handler).setup([](zshell::App& app) -> zshell::Status {
    zshell::WindowSettings s;
    s.label = "main";
    s.page_kind = zshell::WindowSettings::PageKind::Local;
    s.page = "bench.html";
    auto w = app.build_window(std::move(s));
    if (!w) return zshell::error(w.error());
    return w->with_webview([](WebKitWebView* view) { g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr); });
  });
  auto application = builder.build();
  if (!application) zshell::stop("bench-shell: " + application.error());
  application.value()->run();
}
