#include "own_page.h"

#include "core/panel_address.h"
#include "zurl/url.h"

namespace zivek {

bool is_own_page_at(std::string_view label, std::string_view page_address) {
  auto panel = zurl::Url::parse(panel_address());
  if (!panel) return false;
  auto page = zurl::Url::parse(page_address);
  if (!page) return false;
  if (!is_https_on_panel_host(*page, *panel)) return false;
  return label == "main";
}

bool is_own_page(const zshell::Window& window) {
  auto address = window.address();
  if (!address) return false;
  return is_own_page_at(window.label(), address.value());
}

bool is_own_page(const zshell::Call& call) { return is_own_page_at(call.window().label(), call.page_address()); }

}  // namespace zivek
