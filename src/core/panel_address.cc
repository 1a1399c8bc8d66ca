/*
 * Builds the panel's address once, on first use, and tests whether other parsed addresses lie on
 * its host.
 */
#include "core/panel_address.h"

#include "zivek/build_config.h"

namespace zivek {

const std::string& panel_address() {
  static const std::string address =
      std::string("https://") + std::string(build::app_host) + "/app/referral?standalone=1&sv=1.1.0.12";
  return address;
}

bool is_https_on_panel_host(const zurl::Url& address, const zurl::Url& panel) {
  // Both sides must have a host, so two addresses without one do not match as equal.
  return address.scheme() == "https" && address.has_host() && panel.has_host() &&
         address.hostname() == panel.hostname();
}

bool is_https_on_panel_host_default_port(const zurl::Url& address, const zurl::Url& panel) {
  // The parser drops the default port: any port left is another.
  return is_https_on_panel_host(address, panel) && !address.port_number();
}

}  // namespace zivek
