#include "own_page.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <glib.h>

#include "core/common.h"
#include "zurl/url.h"

extern char** environ;

namespace zivek {

bool is_own_page_at(std::string_view label, std::string_view page_address) {
  auto panel = zurl::Url::parse(panel_address());
  if (!panel) return false;
  auto page = zurl::Url::parse(page_address);
  if (!page) return false;
  if (page->scheme() != "https") return false;
  if (page->has_host() != panel->has_host() || page->hostname() != panel->hostname()) return false;
  return label == "main";
}

bool is_own_page(const zshell::Window& window) {
  auto address = window.url();
  if (!address) return false;
  return is_own_page_at(window.label(), address.value());
}

bool is_own_page(const zshell::Call& call) { return is_own_page_at(call.window().label(), call.page_address()); }

zshell::Status zivek_gate_open(const zshell::Call& call) {
  if (!is_own_page(call)) return zshell::error("gate: not the application's own page");
  zshell::Window window = call.window();
  return window.show();
}

zshell::Status zivek_app_ready(const zshell::Call& call) {
  if (!is_own_page(call)) return zshell::error("ready: not the application's own page");
  return {};
}

zshell::Result<std::string> second_instance_argument(const std::string& url) {
  auto panel = zurl::Url::parse(panel_address());
  if (!panel) return zshell::error("zivek_open_app_window: no panel address");
  auto parsed = zurl::Url::parse(url);
  if (!parsed) return zshell::error("bad address");
  if (parsed->scheme() != "https" || !parsed->has_host() || !panel->has_host() ||
      parsed->hostname() != panel->hostname()) {
    return zshell::error("foreign host refused");
  }
  return parsed->href();
}

zshell::Status zivek_open_app_window(const std::string& url) {
  auto argument = second_instance_argument(url);
  if (!argument) return zshell::error(argument.error());

  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return zshell::error(os_error_text(ec.value()));

  // Started directly with an argument vector: the address never passes through a shell.
  std::string exe_text = exe.string();
  char* child_argv[] = {exe_text.data(), argument.value().data(), nullptr};
  pid_t pid = 0;
  const int err = posix_spawn(&pid, exe_text.c_str(), nullptr, nullptr, child_argv, environ);
  if (err != 0) return zshell::error(os_error_text(err));
  // Not waited for; the main loop reaps it when it ends so that it leaves no zombie.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

}  // namespace zivek
