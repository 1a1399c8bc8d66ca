// A URL as the WHATWG URL Standard parses and serializes it, as a browser does.
//
// Host comparison is a security boundary in this program: two addresses name the same host exactly when
// their hostname() texts are equal byte for byte. The parser maps every spelling a browser accepts
// (upper case, percent-encoded, full-width, internationalised, numeric IPv4 forms) onto one text.
//
// A Url is an immutable value: the serialization (href) is held as one string and every component is a
// range of it. Parsing is pure and may run on any thread; a Url may be shared read-only across threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zurl {

class Url {
 public:
  enum class HostKind { None, Domain, IPv4, IPv6, Opaque, Empty };

  // The basic URL parser with an optional base (which must outlive the call only). nullopt on failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }  // the serialization
  std::string origin() const;                          // ASCII serialization of the origin, "null" when opaque
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  std::string protocol() const;  // scheme followed by ":"
  std::string_view username() const { return range(user_begin_, user_end_); }
  std::string_view password() const { return range(pass_begin_, pass_end_); }
  bool has_host() const { return host_kind_ != HostKind::None; }  // the empty host counts as a host
  std::string_view hostname() const { return range(host_begin_, host_end_); }  // IPv6 with brackets
  std::string host() const { return std::string(range(host_begin_, port_end_)); }  // hostname[:port]
  std::string port() const;  // "" when none (the parser removes a scheme's default port)
  std::optional<std::uint16_t> port_number() const;
  std::string pathname() const { return std::string(path_view()); }
  std::string search() const;  // "" or "?..." (empty query gives "")
  std::string hash() const;    // "" or "#..." (empty fragment gives "")
  std::optional<std::string_view> query() const;     // without "?"; nullopt when null
  std::optional<std::string_view> fragment() const;  // without "#"; nullopt when null
  bool is_special() const { return special_; }
  bool has_opaque_path() const { return opaque_path_; }
  HostKind host_kind() const { return host_kind_; }

  // The path as its serialization, without a copy.
  std::string_view path_view() const { return range(path_begin_, path_end_); }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct UrlAssembler;
  Url() = default;
  std::string_view range(std::size_t begin, std::size_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // href_ = scheme ":" ["//" [username [":" password] "@"] hostname [":" port]] ["/."] path
  //         ["?" query] ["#" fragment]
  std::string href_;
  std::size_t scheme_end_ = 0;  // index of the ":" after the scheme
  std::size_t user_begin_ = 0, user_end_ = 0;
  std::size_t pass_begin_ = 0, pass_end_ = 0;
  std::size_t host_begin_ = 0, host_end_ = 0;
  std::size_t port_end_ = 0;  // end of ":port"; equal to host_end_ when there is no port
  std::size_t path_begin_ = 0, path_end_ = 0;
  std::size_t query_begin_ = npos;     // index of "?"
  std::size_t fragment_begin_ = npos;  // index of "#"
  std::int32_t port_ = -1;
  HostKind host_kind_ = HostKind::None;
  bool special_ = false;
  bool opaque_path_ = false;
};

}  // namespace zurl

#include "zurl/url_pattern.h"
