#include "window_commands.h"

#include <utility>

#include "bridge.h"
#include "core/panel_address.h"
#include "core/window_logic.h"
#include "zurl/url.h"

namespace zivek {

zbase::Status<> window_ctl_command(zshell::Window window, const std::string& op, std::optional<double> width,
                                  std::optional<double> height) {
  const auto which = window::ctl_op(op);
  if (!which) return zbase::fail(std::string(window::unknown_op_text));
  switch (*which) {
    case window::CtlOp::Size: {
      const auto [w, h] = window::clamped_size(width, height, window::resize_range);
      // A full-screen or maximized window would not take the new size: leave both states first.
      (void)window.set_fullscreen(false);
      (void)window.unmaximize();
      if (auto resized = window.set_inner_size(w, h); !resized) return resized;
      (void)window.center();
      return {};
    }
    case window::CtlOp::Close:
      return window.close();
    case window::CtlOp::Front:
      (void)window.show();
      return window.focus();
    case window::CtlOp::Framed:
      return window.set_decorated(true);
    case window::CtlOp::Frameless:
      return window.set_decorated(false);
    case window::CtlOp::Maximize:
      return window.maximize();
    case window::CtlOp::Fullscreen:
      return window.set_fullscreen(true);
  }
  return zbase::fail(std::string(window::unknown_op_text));
}

zbase::Status<> open_window_command(zshell::App& app, const std::string& address, std::optional<double> width,
                                   std::optional<double> height, const std::optional<std::string>& label,
                                   const std::optional<std::string>& title) {
  // The address is judged before any window is looked up: a refused address raises nothing.
  const auto panel = zurl::Url::parse(panel_address());
  if (!panel) return zbase::fail(std::string(window::no_panel_address_text));
  const auto parsed = zurl::Url::parse(address);
  if (!parsed) return zbase::fail(std::string(window::bad_address_text));
  if (!is_https_on_panel_host(*parsed, *panel)) return zbase::fail(std::string(window::foreign_host_text));

  const std::string wanted = window::sanitise_label(label);
  if (auto existing = app.window(wanted)) {
    (void)existing->show();
    (void)existing->focus();
    return {};
  }

  const auto [w, h] = window::clamped_size(width, height, window::new_window_range);
  zshell::WindowSettings settings;
  settings.label = wanted;
  settings.page_kind = zshell::WindowSettings::PageKind::External;
  settings.page = std::string(parsed->href());
  settings.title = default_window_title(title);
  settings.width = w;
  settings.height = h;
  settings.focused = true;
  settings.webview_focused = true;
  settings.file_drop_handling = true;
  settings.init_scripts = {window::further_window_init_script(panel_address(), desktop_bridge_script())};

  auto built = app.build_window(std::move(settings));
  if (!built) return zbase::fail(built.error());
  (void)built->focus();
  return {};
}

std::string default_window_title(const std::optional<std::string>& title) {
  return title ? *title : std::string(window::default_title);
}

}  // namespace zivek
