// Where the panel lives: its built-in address on the platform's app host, and the test for an address there.
#pragma once
#include <string>

#include "zurl/url.h"

namespace zivek {

// The built-in address of the referral panel on the platform's app host.
const std::string& panel_address();

// "HTTPS on the panel host": address has the https scheme and the panel's host, hosts compared as the
// URL parser normalises them. The port is not looked at (a panel served on another port of its host is
// still ours), nor anything after the host. Every caller that admits an address on the panel host
// judges it here, so that none can drift from the others.
bool is_https_on_panel_host(const zurl::Url& address, const zurl::Url& panel);

// HTTPS on the panel host on the scheme's default port: the one origin that may use the camera,
// microphone and location. Another port of the panel host is another origin, with storage and
// permissions of its own, so it is not trusted with devices.
bool is_https_on_panel_host_default_port(const zurl::Url& address, const zurl::Url& panel);

}  // namespace zivek
