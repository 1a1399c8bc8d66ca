// bench-shell: the time from Builder::build to the first page's load-finished, with and without the
// page API's web-process extension (several fresh processes of this program, alternating), the
// page-call round trip (answered on the main thread, and from a worker thread), and, on a page shown
// under the panel's address, a trivial synchronous command of the program through the page API (the
// real capability table and dispatcher) against a plain script-message round trip in the same web view,
// as the median and spread of several blocks. Prints figures; run it with a display, e.g.
//   tests/harness/with-session --no-keyring build/bench/shell/bench-shell
// (bench-shell --start-up [--no-extension] is one start-up measurement, as the runs above use it).
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_context.h"
#include "core/panel_address.h"
#include "dispatcher.h"
#include "spread.h"
#include "embedded/zshell_bench_dispatch_html.h"
#include "embedded/zshell_bench_page_html.h"
#include "zshell/gobject.h"
#include "zshell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool g_start_up_only = false;

void on_load(WebKitWebView*, WebKitLoadEvent event) {
  static bool seen = false;
  if (event != WEBKIT_LOAD_FINISHED || seen) return;
  seen = true;
  const double ms = ms_since(g_start);
  if (g_start_up_only) {
    std::printf("start-up-ms %.3f\n", ms);
    std::fflush(stdout);
    _exit(0);
  }
}

using zshell::bench::Spread;
using zshell::bench::spread_of;

void print_spread(const char* what, const Spread& s) {
  std::printf("  %-58s median %7.1f  IQR %7.1f-%-7.1f min-max %7.1f-%-7.1f\n", what, s.median, s.q1, s.q3, s.min,
              s.max);
}

bool handler(std::shared_ptr<zshell::Call> call) {
  const std::string& c = call->command();
  if (c == "bench.null") {
    call->resolve(nullptr);
  } else if (c == "bench.echo") {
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
    const double block = a.value("block", 1.0);
    const Spread raw = spread_of(a.value("raw_us", std::vector<double>{}));
    const Spread api = spread_of(a.value("api_us", std::vector<double>{}));
    const Spread local = spread_of(a.value("local_us", std::vector<double>{}));
    std::printf("page call round trip on %s, %zu blocks of %g calls each side, alternating (us per call):\n",
                a.value("href", std::string("?")).c_str(), raw.n, block);
    print_spread("plain script-message round trip", raw);
    print_spread("tts_available through the page API (admission + dispatch)", api);
    print_spread("  an admitted command answered at once, no dispatcher", spread_of(a.value("null_us", std::vector<double>{})));
    print_spread("  of which the page API's page-side steps alone", local);
    std::printf("page API / plain, medians: %.2f (target: at most 1.20)\n", raw.median > 0 ? api.median / raw.median : 0.0);
    call->resolve(nullptr);
    call->app().exit(0);
  } else {
    // Everything else is the program's own dispatcher, as in the real program.
    return zivek::app_invoke_handler(call);
  }
  return true;
}

// A plain script-message handler with a reply that answers at once: the floor of a page round trip.
gboolean on_raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
  const zshell::OwnedObject<JSCValue> answer(jsc_value_new_string(jsc_value_get_context(value), "onull"));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

// Start-up with and without the extension, side by side: fresh processes, interleaved.
void start_up_runs() {
  const zshell::OwnedText exe(g_file_read_link("/proc/self/exe", nullptr));
  std::vector<double> with, without;
  for (int i = 0; i < 80; ++i) {
    // In the order with, without, without, with, ...: each side comes as often first as second after
    // the other (a process's leftovers slow the next start), and a short pause lets them go.
    const bool bare = i % 4 == 1 || i % 4 == 2;
    g_usleep(200 * 1000);
    const char* argv[] = {exe.get(), "--start-up", bare ? "--no-extension" : nullptr, nullptr};
    zshell::OwnedText out;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                      out.out(), nullptr, nullptr, nullptr)) {
      continue;
    }
    if (const char* at = out ? std::strstr(out.get(), "start-up-ms ") : nullptr) {
      (bare ? without : with).push_back(std::atof(at + 12));
    }
  }
  const Spread w = spread_of(with), wo = spread_of(without);
  std::printf("build to first load-finished, %zu + %zu fresh processes, interleaved (ms):\n", w.n, wo.n);
  print_spread("with the page API's web-process extension", w);
  print_spread("without it (no page API)", wo);
  std::printf("the extension adds, medians: %.1f ms (limit: 5 ms)\n", w.median - wo.median);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool start_up = argc > 1 && std::strcmp(argv[1], "--start-up") == 0;
  const bool no_extension = argc > 2 && std::strcmp(argv[2], "--no-extension") == 0;
  g_start_up_only = start_up;
  if (!start_up) start_up_runs();

  zshell::Context context;
  context.description.product_name = "bench";
  context.assets = zshell::AssetTable({zshell::Asset{"/bench.html", zshell::bench::page_html}});
  if (!no_extension) context.page_api_script = std::string(zshell::page_api_script());
  // The program's own capability table; the bench's commands get the grants of the program's commands.
  context.permissions.capabilities = zivek::build_capability_table();
  const auto grants = context.permissions.capabilities.allowed.at("tts_available");
  for (const char* c : {"bench.null", "bench.echo", "bench.async", "bench.done", "bench.dispatch_done"}) {
    context.permissions.capabilities.allowed[c] = grants;
  }

  g_start = Clock::now();
  zshell::Builder builder;
  builder.context(std::move(context)).invoke_handler(handler).setup([](zshell::App& app) -> zbase::Status<> {
    zshell::WindowSettings s;
    s.label = "main";
    s.page_kind = zshell::WindowSettings::PageKind::Local;
    s.page = "bench.html";
    auto w = app.build_window(std::move(s));
    if (!w) return zbase::fail(w.error());
    return w->with_webview([](WebKitWebView* view) {
      zshell::connect(view, "load-changed", on_load);
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchRaw", nullptr);
      zshell::connect(content, "script-message-with-reply-received::benchRaw", on_raw_message);
    });
  });
  auto application = builder.build();
  if (!application) zshell::stop("bench-shell: " + application.error());
  application.value()->run();
}
