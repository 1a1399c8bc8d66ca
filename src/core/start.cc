#include "core/start.h"

#include "core/panel_address.h"
#include "zbase/utf8.h"
#include "zurl/url.h"

namespace zivek {

std::string choose_start_url(const std::vector<std::string>& args, const std::string& panel_address) {
  if (args.size() < 2) return panel_address;
  const std::string& candidate = args[1];
  // Arguments are taken as UTF-8 text; anything else is not an address of ours.
  if (!zbase::is_utf8(candidate)) return panel_address;
  // A control character is never part of an address a user passes; such an argument is not taken,
  // so that none reaches the page globals or the window's address.
  for (unsigned char c : candidate) {
    if (c < 0x20 || c == 0x7F) return panel_address;
  }
  auto parsed = zurl::Url::parse(candidate);
  auto panel = zurl::Url::parse(panel_address);
  if (!parsed || !panel) return panel_address;
  if (!is_https_on_panel_host(*parsed, *panel)) return panel_address;
  return candidate;
}

}  // namespace zivek
