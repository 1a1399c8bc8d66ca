#include "second_instance.h"

#include <filesystem>
#include <system_error>

#include "core/panel_address.h"
#include "core/spawn.h"
#include "zbase/os_error.h"
#include "zurl/url.h"

namespace zivek {

zbase::Result<std::string> second_instance_argument(const std::string& address) {
  auto panel = zurl::Url::parse(panel_address());
  if (!panel) return zbase::fail("zivek_open_app_window: no panel address");
  auto parsed = zurl::Url::parse(address);
  if (!parsed) return zbase::fail("bad address");
  if (!is_https_on_panel_host(*parsed, *panel)) return zbase::fail("foreign host refused");
  return parsed->href();
}

zbase::Status<> zivek_open_app_window(const std::string& address) {
  auto argument = second_instance_argument(address);
  if (!argument) return zbase::fail(argument.error());

  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return zbase::fail(zbase::os_error_text(ec.value()));

  // Started directly with an argument vector: the address never passes through a shell. Like the
  // installer, it gets our standard streams and no other descriptor of ours.
  const auto child = spawn_clean({exe.string(), argument.value()}, SpawnOptions{});
  if (!child) return zbase::fail(zbase::os_error_text(child.error()));
  reap_when_done(*child);
  return {};
}

}  // namespace zivek
