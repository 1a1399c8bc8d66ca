// URL patterns (the WHATWG URL Pattern Standard) from a constructor string such as "https://*.zivek.ir".
//
// Supported: component patterns made of literal text (escapes with "\" included) and "*" wildcards, where
// "*" matches any run of characters, also none. Named groups (":name"), regular-expression groups,
// "{...}" groups and the modifiers "?", "+" and "*" after a token make compile() fail.
//
// Components the text leaves out: username and password become "*"; a port that is not given becomes
// the empty pattern (matches only a URL without a port, i.e. on its scheme's default port); a pathname
// that is absent, empty or exactly "/" becomes "*"; a search or hash that is absent or empty becomes "*".
//
// A compiled pattern is immutable and may be used from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zurl {

class Url;

class UrlPattern {
 public:
  enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };

  static std::optional<UrlPattern> compile(std::string_view constructor_string);

  // Every component matches the URL's component as the URL API getters give it (protocol without ":",
  // search without "?", hash without "#").
  bool test(const Url& url) const;

  // The component's pattern string, as the URLPattern getters write it ("*" for a wildcard).
  std::string pattern(Component component) const;

 private:
  // A component pattern: literal pieces separated by wildcards. With n wildcards there are n + 1 pieces
  // (possibly empty); without any, the one piece must equal the whole text.
  struct Glob {
    std::vector<std::string> pieces;
    bool matches(std::string_view text) const;
  };
  Glob components_[8];
};

}  // namespace zurl
