// url-show: parses URLs given as JSON lines and prints what the parser makes of them.
//
// Input, one object per line:  {"input": "...", "base": "..."}   ("base" optional or null)
// Output, one line per input:  {"failure": true} or {"href": ..., "origin": ..., "protocol": ...,
// "username": ..., "password": ..., "host": ..., "hostname": ..., "port": ..., "pathname": ...,
// "search": ..., "hash": ...}. A line that is not such an object also gives {"failure": true}.
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zurl/url.h"

namespace {

using Json = nlohmann::ordered_json;

Json describe(const zurl::Url& url) {
  Json out;
  out["href"] = url.href();
  out["origin"] = url.origin();
  out["protocol"] = url.protocol();
  out["username"] = url.username();
  out["password"] = url.password();
  out["host"] = url.host();
  out["hostname"] = url.hostname();
  out["port"] = url.port();
  out["pathname"] = url.pathname();
  out["search"] = url.search();
  out["hash"] = url.hash();
  return out;
}

std::optional<Json> inspect_line(const std::string& line) {
  const Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return std::nullopt;
  const auto input = request.find("input");
  if (input == request.end() || !input->is_string()) return std::nullopt;
  std::optional<zurl::Url> base;
  if (const auto b = request.find("base"); b != request.end() && !b->is_null()) {
    if (!b->is_string()) return std::nullopt;
    base = zurl::Url::parse(b->get_ref<const std::string&>());
    if (!base) return std::nullopt;  // as the URL constructor does: an unparsable base fails the parse
  }
  const auto url = zurl::Url::parse(input->get_ref<const std::string&>(), base ? &*base : nullptr);
  if (!url) return std::nullopt;
  return describe(*url);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto result = inspect_line(line);
    const Json out = result ? *result : Json{{"failure", true}};
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
  std::cout.flush();
  return 0;
}
