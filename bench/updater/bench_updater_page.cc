// bench-updater-page: streams a large installer from a page of a real window through the page API
// (window.zivekShell.invoke("zivek_update_chunk") in 256 KiB base64 chunks, each awaited), so that the
// program's own admission, dispatcher and updater run, and in the same run sends the same chunks over
// a raw script-message handler of its own as the baseline, which answers the text's length at once and
// decodes nothing (optionally also one that decodes with the updater's decoder and writes nothing). Prints decoded
// MiB/s for each, the ratio, and the peak resident memory of this (UI) process and of the web process
// after each size. Needs a display:
//   tests/harness/with-session --no-keyring build/bench/updater/bench-updater-page [--decoding-raw] [MiB ...]
// (default sizes 64 1024; --decoding-raw adds the second raw baseline).
// Files go only to a private directory made under $TMPDIR (else /tmp), removed at the end whatever happens.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app_context.h"
#include "core/updater_logic.h"
#include "zbase/base64.h"
#include "dispatcher.h"
#include "embedded/zivek_bench_updater_page_html.h"
#include "updater.h"
#include "zshell/gobject.h"
#include "zshell/shell.h"

namespace {

constexpr std::size_t chunk_text_size = 256 * 1024;           // base64 characters per full chunk
constexpr std::size_t chunk_bytes = chunk_text_size / 4 * 3;  // 192 KiB decoded
constexpr int pool_chunks = 8;
constexpr std::uint64_t warmup_bytes = 8ull * 1024 * 1024;
constexpr unsigned give_up_seconds = 600;

std::vector<std::uint64_t> g_sizes_mib;
bool g_decoding_raw = false;  // also the raw baseline that decodes (it adds about a third to the run time)
std::filesystem::path g_private_dir;

// ---- memory figures from /proc ----

struct Memory {
  long peak_kib = -1;  // VmHWM: the peak resident set since the process started
  long now_kib = -1;   // VmRSS
};

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) m.peak_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("VmRSS:", 0) == 0) m.now_kib = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return m;
}

// The web processes started for our web view: descendants of this process (directly, or under a
// sandbox launcher) named WebKitWebProcess.
std::vector<pid_t> web_processes() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const auto close = text.rfind(')');
    const auto open = text.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = static_cast<pid_t>(std::stol(id));
    parent[pid] = ppid;
    name[pid] = text.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm] : name) {
    if (comm.rfind("WebKitWebProces", 0) != 0) continue;  // the kernel keeps 15 characters
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

std::string memory_line() {
  const Memory ui = memory_of(getpid());
  char buf[256];
  std::snprintf(buf, sizeof buf, "UI process peak %.1f MiB (now %.1f)", mib(ui.peak_kib), mib(ui.now_kib));
  std::string line = buf;
  for (pid_t pid : web_processes()) {
    const Memory web = memory_of(pid);
    std::snprintf(buf, sizeof buf, "; web process %d peak %.1f MiB (now %.1f)", static_cast<int>(pid),
                  mib(web.peak_kib), mib(web.now_kib));
    line += buf;
  }
  return line;
}

// ---- the page's messages ----

std::string text_of(JSCValue* value) {
  std::string text;
  if (jsc_value_is_string(value)) {
    const zshell::OwnedText chars(jsc_value_to_string(value));
    if (chars) text = chars.get();
  }
  return text;
}

void reply_number(JSCValue* value, WebKitScriptMessageReply* reply, double number) {
  const zshell::OwnedObject<JSCValue> answer(jsc_value_new_number(jsc_value_get_context(value), number));
  webkit_script_message_reply_return_value(reply, answer.get());
}

// Baseline 1: the chunk reaches this process as text; answer its length at once.
gboolean on_raw(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
  reply_number(value, reply, static_cast<double>(text_of(value).size()));
  return TRUE;
}

// Baseline 2: the same, decoded with the updater's own decoder (nothing written); answer the bytes.
gboolean on_raw_decode(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
  static std::string out;
  const bool ok = zbase::decode_base64_into(text_of(value), out);
  reply_number(value, reply, ok ? static_cast<double>(out.size()) : -1.0);
  return TRUE;
}

struct Figures {
  double ms = 0;
  std::uint64_t bytes = 0;
  double mib_per_s() const { return ms > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / (ms / 1000.0) : 0; }
};
std::map<std::uint64_t, std::map<std::string, Figures>> g_results;
zshell::App* g_app = nullptr;

// Time spent inside the program's dispatcher on chunk calls (argument read, decode, append, event), to
// tell it apart from the page API's own transport.
using Clock = std::chrono::steady_clock;
Clock::duration g_dispatch_time{};

bool timed_dispatcher(std::shared_ptr<zshell::Call> call) {
  if (call->command() != "zivek_update_chunk") {
    if (call->command() == "zivek_update_begin") g_dispatch_time = {};
    return zivek::app_invoke_handler(std::move(call));
  }
  const auto start = Clock::now();
  const bool handled = zivek::app_invoke_handler(std::move(call));
  g_dispatch_time += Clock::now() - start;
  return handled;
}
bool g_failed = false;

void finish(bool failed) {
  g_failed = g_failed || failed;
  if (g_app) g_app->exit(g_failed ? 1 : 0);
}

void on_result(const zshell::Json& m) {
  const std::string what = m.value("what", "");
  const std::uint64_t size = m.value("mib", 0ull);
  Figures f{m.value("ms", 0.0), m.value("bytes", 0ull)};
  g_results[size][what] = f;
  const double seconds = f.ms / 1000.0;
  const unsigned long long chunks = m.value("chunks", 0ull);
  if (what == "api") {
    // The file really holds what was sent; then it goes, so that only one size is on disk at a time.
    const std::filesystem::path path = m.value("path", "");
    std::error_code ec;
    const auto on_disk = std::filesystem::file_size(path, ec);
    const bool file_ok = !ec && on_disk == f.bytes && path.string().rfind(g_private_dir.string(), 0) == 0;
    std::filesystem::remove(path, ec);
    const auto& last = m.contains("lastEvent") ? m["lastEvent"] : zshell::Json();
    std::printf("%6llu MiB  page API zivek_update_chunk (decode + append to file + progress event): %7.1f MiB/s "
                "decoded (%.2f s, %llu chunks, %llu progress events, last %s; file %s)\n",
                static_cast<unsigned long long>(size), f.mib_per_s(), seconds, chunks,
                static_cast<unsigned long long>(m.value("events", 0ull)), last.dump().c_str(),
                file_ok ? "complete" : "WRONG SIZE");
    const double inside_ms = std::chrono::duration<double, std::milli>(g_dispatch_time).count();
    std::printf("           of which inside the dispatcher (argument, decode, append, event): %.2f s, %.2f ms per chunk; "
                "the rest is the page API's transport and the page\n",
                inside_ms / 1000.0, chunks ? inside_ms / static_cast<double>(chunks) : 0.0);
    if (!file_ok) return finish(true);
  } else if (what == "raw") {
    std::printf("%6llu MiB  raw script message, answers the length, decodes nothing:              %7.1f MiB/s "
                "(of decoded bytes carried; %.2f s)\n",
                static_cast<unsigned long long>(size), f.mib_per_s(), seconds);
  } else {
    std::printf("%6llu MiB  raw script message, decodes the same way, writes nothing:             %7.1f MiB/s "
                "decoded (%.2f s)\n",
                static_cast<unsigned long long>(size), f.mib_per_s(), seconds);
  }
  std::printf("           after it: %s\n", memory_line().c_str());
  const auto& row = g_results[size];
  if (row.count("api") && row.count("raw") && (!g_decoding_raw || row.count("raw-decode"))) {
    const double api = row.at("api").mib_per_s();
    std::printf("%6llu MiB  page API / raw (length only): %.0f %%", static_cast<unsigned long long>(size),
                100.0 * api / row.at("raw").mib_per_s());
    if (g_decoding_raw) std::printf("; page API / raw (decoding): %.0f %%", 100.0 * api / row.at("raw-decode").mib_per_s());
    std::printf("\n");
  }
  std::fflush(stdout);
}

gboolean on_control(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
  const zshell::Json m = zshell::Json::parse(text_of(value), nullptr, /*allow_exceptions=*/false);
  const std::string op = m.is_object() ? m.value("op", "") : "";
  if (op == "warmed") {
    std::printf("warmed up (%llu MiB each way); %s\n", static_cast<unsigned long long>(warmup_bytes >> 20),
                memory_line().c_str());
  } else if (op == "result") {
    on_result(m);
  } else if (op == "done") {
    finish(false);
  } else {
    std::fprintf(stderr, "bench-updater-page: the page failed: %s\n", m.is_object() ? m.value("error", "?").c_str() : "?");
    finish(true);
  }
  std::fflush(stdout);
  reply_number(value, reply, 0);
  return TRUE;
}

using MessageHandler = gboolean (*)(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*);

void connect_handler(WebKitUserContentManager* content, const char* name, MessageHandler handler) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
  zshell::connect(content, (std::string("script-message-with-reply-received::") + name).c_str(), handler);
}

zbase::Status<> setup(zshell::App& app) {
  g_app = &app;
  app.manage(std::make_shared<zivek::UpdateSlot>());  // as the program's own setup does, before any window

  std::string sizes = "[";
  for (std::size_t i = 0; i < g_sizes_mib.size(); ++i) sizes += (i ? "," : "") + std::to_string(g_sizes_mib[i]);
  sizes += "]";
  zshell::WindowSettings s;
  s.label = "main";
  s.page_kind = zshell::WindowSettings::PageKind::Local;
  s.page = "index.html";
  s.title = "bench-updater-page";
  s.width = 480;
  s.height = 360;
  s.init_scripts = {"window.__benchConfig = {sizes: " + sizes + ", chunkBytes: " + std::to_string(chunk_bytes) +
                    ", poolChunks: " + std::to_string(pool_chunks) + ", warmupBytes: " + std::to_string(warmup_bytes) +
                    ", decodingRaw: " + (g_decoding_raw ? "true" : "false") + "};"};
  auto window = app.build_window(std::move(s));
  if (!window) return zbase::fail(window.error());
  g_timeout_add_seconds(give_up_seconds, [](gpointer) -> gboolean {
    std::fprintf(stderr, "bench-updater-page: no end after %u s\n", give_up_seconds);
    finish(true);
    return G_SOURCE_REMOVE;
  }, nullptr);
  return window->with_webview([](WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    connect_handler(content, "benchRaw", on_raw);
    connect_handler(content, "benchRawDecode", on_raw_decode);
    connect_handler(content, "benchControl", on_control);
  });
}

[[noreturn]] void run_bench() {
  // As the program itself does at start.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // The real application context (its capability table admits the updater commands for the window
  // "main" on the application's own page), with the bench's page as that page.
  zshell::Context context = zivek::build_app_context(
      zshell::AssetTable({zshell::Asset{"/index.html", zivek::bench::updater_page_html}}));
  zshell::Builder builder;
  builder.context(std::move(context)).invoke_handler(timed_dispatcher).setup(setup);
  auto application = builder.build();
  if (!application) zshell::stop("bench-updater-page: " + application.error());
  application.value()->run();
}

pid_t g_child = -1;
void forward(int sig) {
  if (g_child > 0) kill(g_child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--decoding-raw") == 0) {
      g_decoding_raw = true;
      continue;
    }
    const unsigned long long v = std::strtoull(argv[i], nullptr, 10);
    if (v == 0) {
      std::fprintf(stderr, "usage: bench-updater-page [--decoding-raw] [MiB ...]   (default: 64 1024)\n");
      return 2;
    }
    g_sizes_mib.push_back(v);
  }
  if (g_sizes_mib.empty()) g_sizes_mib = {64, 1024};

  // A private temporary directory for the download folder; the bench runs in a child process so that
  // this one removes the directory however the child ends (the shell ends its process without clean-up).
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zivek-bench-updater.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("bench-updater-page: mkdtemp");
    return 1;
  }
  g_private_dir = std::filesystem::canonical(pattern);
  setenv("TMPDIR", g_private_dir.c_str(), 1);
  std::printf("bench-updater-page: %zu base64 characters per chunk (%zu bytes decoded), %d distinct random chunks "
              "used in turn; download folder under %s\n",
              chunk_text_size, chunk_bytes, pool_chunks, g_private_dir.c_str());
  std::fflush(stdout);

  g_child = fork();
  if (g_child < 0) {
    std::perror("bench-updater-page: fork");
    std::filesystem::remove_all(g_private_dir);
    return 1;
  }
  if (g_child == 0) run_bench();

  struct sigaction action {};
  action.sa_handler = forward;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  int status = 0;
  while (waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code ec;
  std::filesystem::remove_all(g_private_dir, ec);
  if (ec) std::fprintf(stderr, "bench-updater-page: could not remove %s: %s\n", g_private_dir.c_str(), ec.message().c_str());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "bench-updater-page: the bench process ended by signal %d\n", WTERMSIG(status));
  return 1;
}
