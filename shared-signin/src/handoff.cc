// The hand-off address: where the main window goes to take over the shared session.
#include "zbase/percent_encode.h"
#include "zbase/white_space.h"
#include "zivek/build_config.h"
#include "zsignin/signin.h"

namespace zsignin {

std::string percent_encode_component(std::string_view text) {
  return zbase::percent_encode(text, zbase::EncodeSet::Unreserved);
}

std::string start_path(std::string_view address) {
  std::string_view text = zbase::trim_unicode_ws(address);
  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos)
    text.remove_prefix(scheme_end + 3);
  const auto first = text.find_first_of("/?#");
  if (first == std::string_view::npos) return "/";
  text.remove_prefix(first);
  std::string path;
  // A query or fragment straight after the host still needs a root: "host?x=1" becomes "/?x=1".
  if (text.front() != '/') path.push_back('/');
  path.append(text);
  // A leading "//" would make a URL parser read the next segment as a host, so "///a//b" becomes
  // "/a//b"; later runs stay.
  std::size_t drop = 0;
  while (path.size() - drop >= 2 && path[drop] == '/' && path[drop + 1] == '/') ++drop;
  path.erase(0, drop);
  return path;
}

std::string session_handoff_url(std::string_view ticket, std::string_view path) {
  std::string address(zivek::build::app_origin);
  address += "/api/sso/session?ticket=";
  address += percent_encode_component(ticket);
  address += "&next=";
  // Encoded whole, so an "&" or "#" inside path cannot end the next parameter early.
  address += percent_encode_component(path);
  return address;
}

}  // namespace zsignin
