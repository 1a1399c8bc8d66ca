// bench-shell: the time from Builder::build to the first page's load-finished, the page-call round
// trip (answered on the main thread, and from a worker thread), and, on a page shown under the panel's
// address, a trivial synchronous command of the program through the page API (the real capability
// table and dispatcher) against a plain script-message round trip in the same web view. Prints figures;
// run it with a display, e.g. tests/harness/with-session --no-keyring build/bench/shell/bench-shell
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app_context.h"
#include "core/panel_address.h"
#include "dispatcher.h"
#include "embedded/zshell_bench_dispatch_html.h"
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
    // Next: the same web view shows the dispatch page under the panel's own address, so that admission
    // takes the path of a remote panel page (address parsed, matched against the remote grants).
    zshell::Window window = call->window();
    zshell::post_to_main([window]() mutable {
      (void)window.with_webview([](WebKitWebView* view) {
        const std::string html(zshell::bench::dispatch_html);
        webkit_web_view_load_html(view, html.c_str(), zivek::panel_address().c_str());
      });
    });
  } else if (c == "bench.dispatch_done") {
    const auto& a = call->payload().json;
    const double rounds = a.value("rounds", 1.0);
    const double api_us = a.value("api_ms", 0.0) * 1000.0 / rounds;
    const double raw_us = a.value("raw_ms", 0.0) * 1000.0 / rounds;
    std::printf("trivial synchronous command (tts_available) through the page API, admission + dispatch, on %s: "
                "%.1f us (%g calls)\n", a.value("href", std::string("?")).c_str(), api_us, rounds);
    std::printf("plain script-message round trip in the same web view: %.1f us (%g calls)\n", raw_us, rounds);
    std::printf("admission + dispatch add: %.1f %% (target: at most 20 %%)\n",
                raw_us > 0 ? (api_us - raw_us) / raw_us * 100.0 : 0.0);
    call->resolve(nullptr);
    call->app().exit(0);
  } else {
    // Everything else is the program's own dispatcher, as in the real program.
    return zivek::app_invoke_handler(call);
  }
  return true;
}

// A plain script-message handler with a reply that answers at once: the floor of a page round trip.
gboolean on_raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "onull");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main() {
  zshell::Context context;
  context.description.product_name = "bench";
  context.assets = zshell::AssetTable({zshell::Asset{"/bench.html", zshell::bench::page_html}});
  context.page_api_script = std::string(zshell::page_api_script());
  // The program's own capability table; the bench's commands get the grants of the program's commands.
  context.permissions.capabilities = zivek::build_capability_table();
  const auto grants = context.permissions.capabilities.allowed.at("tts_available");
  for (const char* c : {"bench.echo", "bench.async", "bench.done", "bench.dispatch_done"}) {
    context.permissions.capabilities.allowed[c] = grants;
  }

  g_start = Clock::now();
  zshell::Builder builder;
  builder.context(std::move(context)).invoke_handler(handler).setup([](zshell::App& app) -> zshell::Status {
    zshell::WindowSettings s;
    s.label = "main";
    s.page_kind = zshell::WindowSettings::PageKind::Local;
    s.page = "bench.html";
    auto w = app.build_window(std::move(s));
    if (!w) return zshell::error(w.error());
    return w->with_webview([](WebKitWebView* view) {
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchRaw", nullptr);
      g_signal_connect(content, "script-message-with-reply-received::benchRaw", G_CALLBACK(on_raw_message), nullptr);
    });
  });
  auto application = builder.build();
  if (!application) zshell::stop("bench-shell: " + application.error());
  application.value()->run();
}
