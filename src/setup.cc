#include "setup.h"

#include <thread>

#include "bridge.h"
#include "core/js_literal.h"
#include "core/locale.h"
#include "permissions.h"
#include "signin/signin.h"
#include "updater.h"
#include "zurl/url.h"

namespace zivek {

std::string main_window_init_script(const std::string& start_url, const std::string& boot_language,
                                    std::string_view bridge_script) {
  std::string script;
  script.reserve(bridge_script.size() + start_url.size() + 64);
  script += "window.__ZV_PANEL_URL=";
  script += quoted_literal(start_url);
  script += ";\n";
  script += "window.__ZV_BOOT_LANG=";
  script += quoted_literal(boot_language);
  script += ";\n";
  script += bridge_script;
  return script;
}

zbase::Status<> app_setup(zshell::App& app, SetupInput input) {
  app.manage(std::make_shared<UpdateSlot>());

  const std::string page_address = signin::decide_start_address(input.start_url);

  zshell::WindowSettings settings;
  if (page_address.size() >= 4 && page_address.compare(0, 4, "http") == 0) {
    auto parsed = zurl::Url::parse(page_address);
    if (!parsed) zshell::stop("invalid start address");
    settings.page_kind = zshell::WindowSettings::PageKind::External;
    settings.page = parsed->href();
  } else {
    settings.page_kind = zshell::WindowSettings::PageKind::Local;
    settings.page = "index.html";
  }

  settings.label = "main";
  settings.title = input.title;
  settings.width = 1280;
  settings.height = 800;
  settings.min_width = 480;
  settings.min_height = 360;
  settings.maximized = true;
  settings.visible = true;
  settings.file_drop_handling = false;
  settings.init_scripts = {main_window_init_script(input.start_url, boot_language(), desktop_bridge_script())};

  auto window = app.build_window(std::move(settings));
  if (!window) return zbase::fail(window.error());
  zshell::Window main = window.value();

  (void)main.with_webview(enable_media_closure);

  if (input.start_url.size() >= 4 && input.start_url.compare(0, 4, "http") == 0) {
    std::optional<std::string> host;
    if (auto parsed = zurl::Url::parse(input.start_url); parsed && parsed->has_host()) host = std::string(parsed->hostname());
    (void)main.with_webview([host](WebKitWebView* view) { permission_request_closure(host, view); });
  }

  if (signin::shared_signin_enabled()) {
    (void)main.on_event([main, start_url = input.start_url](const zshell::WindowEvent& event) {
      signin::on_window_focused(main, start_url, event);
    });
    try {
      std::thread(signin::watch_signed_out_elsewhere, main, input.start_url).detach();
    } catch (const std::system_error& e) {
      zshell::stop(std::string("cannot start the signed-out-elsewhere watcher: ") + e.what());
    }
  }
  return {};
}

}  // namespace zivek
