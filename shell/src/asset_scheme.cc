// The scheme of the application's own pages: <scheme>://localhost/<path> serves the asset stored under
// "/<path>", decompressed when it is asked for. Registered as secure (its pages are a secure context)
// and local (remote pages cannot load or frame it).
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "shell_state.h"
#include "zshell/gobject.h"

namespace zshell::detail {

namespace {

constexpr std::string_view own_host = "localhost";

// The closing slash ends the host, so an address whose host only begins with "localhost", such as
// "localhost.example", does not match the prefix.
std::string prefix() { return std::string(own_page_scheme) + "://" + std::string(own_host) + "/"; }

struct MimeType {
  std::string_view extension;
  const char* type;
};

// Each entry starts with its dot and is compared with the end of the key, so ".js" matches neither
// "a.mjs" nor "a.json" and the order of the entries does not matter. The comparison is
// case-sensitive.
constexpr MimeType mime_types[] = {
    {".html", "text/html"},        {".htm", "text/html"},          {".js", "text/javascript"},
    {".mjs", "text/javascript"},   {".css", "text/css"},           {".json", "application/json"},
    {".svg", "image/svg+xml"},     {".png", "image/png"},          {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},       {".gif", "image/gif"},          {".webp", "image/webp"},
    {".ico", "image/x-icon"},      {".wasm", "application/wasm"},  {".txt", "text/plain"},
    {".woff2", "font/woff2"},      {".woff", "font/woff"},
};

const char* mime_type_of(std::string_view key) {
  for (const MimeType& m : mime_types) {
    if (key.size() >= m.extension.size() && key.substr(key.size() - m.extension.size()) == m.extension) return m.type;
  }
  return "application/octet-stream";
}

// WebKit reads the stream after this function has returned, so the body moves into a heap string
// that the GBytes owns. Its free function deletes the string when the last reference goes, which
// avoids a second copy of the asset.
void finish_with(WebKitURISchemeRequest* request, int status, const char* type, std::string body) {
  auto* owned = new std::string(std::move(body));
  const auto size = static_cast<gint64>(owned->size());
  const OwnedBytes bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  const OwnedObject<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const OwnedObject<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The key a request asks for, or nothing when the address is not one of ours.
std::optional<std::string> key_of(std::string_view address) {
  const std::string start = prefix();
  if (address.substr(0, start.size()) != start) return std::nullopt;
  // With "app/main.js?v=2#top" after the prefix, rest starts as "/app/main.js?v=2#top" and is cut
  // at the "?" to "/app/main.js". An address that is just the prefix gives "/".
  std::string_view rest = address.substr(start.size() - 1);  // keeps the "/"
  const auto end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return std::string(rest);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<AppState*>(data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  const auto key = key_of(address ? address : "");
  std::optional<std::string> body;
  if (key) body = app.context.assets.get(*key);
  // An address outside the prefix and a key with no asset end in the same 404.
  if (!body) {
    finish_with(request, 404, "text/plain", "not found");
    return;
  }
  std::string type = mime_type_of(*key);
  // "text/javascript" goes out as "text/javascript; charset=utf-8", while "image/svg+xml" and the
  // binary types stay as they are.
  if (type.rfind("text/", 0) == 0 || type == "application/json") type += "; charset=utf-8";
  finish_with(request, 200, type.c_str(), std::move(*body));
}

}  // namespace

std::string own_page_address(std::string_view relative_path) { return prefix() + std::string(relative_path); }

bool is_own_page_address(std::string_view address) { return address.substr(0, prefix().size()) == prefix(); }

// WebKit keeps the plain pointer to app for every later request, with no destroy callback. The
// state must therefore stay at the same address while requests can arrive; Builder::build() moves
// only the unique_ptr that holds it.
void register_asset_scheme(AppState& app) {
  const std::string scheme(own_page_scheme);
  webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), serve, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

}  // namespace zshell::detail
