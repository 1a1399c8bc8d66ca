#include "zurl/url_pattern.h"

#include <array>

#include "host.h"
#include "zbase/percent_encode.h"
#include "zurl/url.h"

namespace zurl {
namespace {

using zbase::EncodeSet;
using zbase::percent_decode;
using zbase::percent_encode;

using Component = UrlPattern::Component;
constexpr std::size_t component_count = 8;

// One unit of pattern text: a character, whether it was written with a "\" before it, or a wildcard.
struct Token {
  enum class Kind : unsigned char { Char, Escaped, Star } kind;
  char c;
};
using Tokens = std::vector<Token>;

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

// Splits pattern text into tokens. Fails on what this matcher does not support: named groups
// (":" before a name), regular-expression groups and "{...}" groups, and a "\" with nothing after it.
std::optional<Tokens> tokenize(std::string_view text) {
  Tokens out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        if (i + 1 == text.size()) return std::nullopt;
        out.push_back({Token::Kind::Escaped, text[++i]});
        break;
      case '*':
        out.push_back({Token::Kind::Star, '*'});
        break;
      case '(':
      case ')':
      case '{':
      case '}':
        return std::nullopt;
      case ':':
        if (i + 1 < text.size() && is_name_start(static_cast<unsigned char>(text[i + 1]))) return std::nullopt;
        out.push_back({Token::Kind::Char, c});
        break;
      default:
        out.push_back({Token::Kind::Char, c});
        break;
    }
  }
  return out;
}

bool is_char(const Tokens& t, std::size_t i, char c) {
  return i < t.size() && t[i].kind == Token::Kind::Char && t[i].c == c;
}

// A "?" begins the search component unless it follows a wildcard, where it would be a modifier.
bool is_search_prefix(const Tokens& t, std::size_t i) {
  return is_char(t, i, '?') && !(i > 0 && t[i - 1].kind == Token::Kind::Star);
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

int default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return -1;
}

// The component texts of a constructor string, still in pattern syntax; nullopt where the text leaves
// the component out.
using Parts = std::array<std::optional<Tokens>, component_count>;

Tokens slice(const Tokens& t, std::size_t begin, std::size_t end) {
  return Tokens(t.begin() + static_cast<std::ptrdiff_t>(begin), t.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<Parts> split_constructor_string(const Tokens& t) {
  Parts parts;
  auto set = [&](Component c, std::size_t b, std::size_t e) { parts[static_cast<int>(c)] = slice(t, b, e); };
  const std::size_t n = t.size();

  // The protocol runs up to the first ":". Without one the text is relative, which needs a base URL.
  std::size_t i = 0;
  while (i < n && !is_char(t, i, ':')) ++i;
  if (i == n) return std::nullopt;
  set(Component::Protocol, 0, i);
  ++i;

  // Whether the protocol pattern can match a special scheme decides between an authority and an opaque
  // path when no "//" follows.
  bool protocol_special = false;
  {
    std::string literal;
    bool wildcard = false;
    for (std::size_t k = 0; k < i - 1; ++k) {
      if (t[k].kind == Token::Kind::Star)
        wildcard = true;
      else
        literal.push_back(static_cast<char>(t[k].c >= 'A' && t[k].c <= 'Z' ? t[k].c + 32 : t[k].c));
    }
    protocol_special = wildcard || is_special_scheme(literal);
  }

  bool authority = false;
  if (is_char(t, i, '/') && is_char(t, i + 1, '/')) {
    authority = true;
    i += 2;
  } else if (protocol_special) {
    authority = true;
  }

  auto path_search_hash = [&](std::size_t from) {
    std::size_t j = from;
    while (j < n && !is_search_prefix(t, j) && !is_char(t, j, '#')) ++j;
    set(Component::Pathname, from, j);
    if (j < n && is_char(t, j, '?')) {
      const std::size_t q = j + 1;
      j = q;
      while (j < n && !is_char(t, j, '#')) ++j;
      set(Component::Search, q, j);
    }
    if (j < n) set(Component::Hash, j + 1, n);
  };

  if (!authority) {
    path_search_hash(i);
    return parts;
  }

  // Authority: user information runs up to an "@" that comes before the first "/", "?" or "#".
  std::size_t end = i;
  while (end < n && !is_char(t, end, '@') && !is_char(t, end, '/') && !is_search_prefix(t, end) &&
         !is_char(t, end, '#'))
    ++end;
  if (end < n && is_char(t, end, '@')) {
    std::size_t colon = i;
    while (colon < end && !is_char(t, colon, ':')) ++colon;
    set(Component::Username, i, colon);
    if (colon < end) set(Component::Password, colon + 1, end);
    i = end + 1;
  }

  // Hostname up to a ":" outside brackets, then the port.
  std::size_t j = i;
  int depth = 0;
  while (j < n) {
    if (is_char(t, j, '[')) ++depth;
    if (is_char(t, j, ']') && depth > 0) --depth;
    if ((depth == 0 && is_char(t, j, ':')) || is_char(t, j, '/') || is_search_prefix(t, j) || is_char(t, j, '#'))
      break;
    ++j;
  }
  set(Component::Hostname, i, j);
  if (j < n && is_char(t, j, ':')) {
    const std::size_t p = j + 1;
    j = p;
    while (j < n && !is_char(t, j, '/') && !is_search_prefix(t, j) && !is_char(t, j, '#')) ++j;
    set(Component::Port, p, j);
  }
  if (j < n) {
    if (is_char(t, j, '/')) {
      path_search_hash(j);
    } else {
      // A search or hash right after the host: the path is left out.
      path_search_hash(j);
      parts[static_cast<int>(Component::Pathname)].reset();
    }
  }
  return parts;
}

// Literal pieces and wildcards of one component, before canonicalization.
struct RawGlob {
  std::vector<std::string> pieces{std::string()};
  bool has_wildcard() const { return pieces.size() > 1; }
};

// Unescaped modifiers ("?", "+", and "*" right after a wildcard) are not supported.
std::optional<RawGlob> to_raw_glob(const Tokens& t) {
  RawGlob g;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const Token& tok = t[i];
    if (tok.kind == Token::Kind::Star) {
      if (i + 1 < t.size() && (t[i + 1].kind == Token::Kind::Star || is_char(t, i + 1, '?') || is_char(t, i + 1, '+')))
        return std::nullopt;
      g.pieces.emplace_back();
      continue;
    }
    if (tok.kind == Token::Kind::Char && (tok.c == '?' || tok.c == '+')) return std::nullopt;
    g.pieces.back().push_back(tok.c);
  }
  return g;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Canonicalizes the literal pieces as the URL parser would write them, so that a pattern is compared
// with the URL getters' own forms (lower-case schemes and hosts, ASCII hosts, percent-encoding).
bool canonicalize(Component c, RawGlob& g, std::string_view protocol, bool protocol_special) {
  switch (c) {
    case Component::Protocol:
      for (std::string& p : g.pieces) {
        for (char& ch : p) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
          if (!is_scheme_char(ch)) return false;
        }
      }
      if (!g.has_wildcard() && (g.pieces[0].empty() || g.pieces[0][0] < 'a' || g.pieces[0][0] > 'z')) return false;
      return true;
    case Component::Username:
    case Component::Password:
      for (std::string& p : g.pieces) p = percent_encode(p, EncodeSet::Userinfo);
      return true;
    case Component::Hostname:
      if (!g.has_wildcard()) {
        std::string& h = g.pieces[0];
        if (h.empty()) return true;
        std::string out;
        if (detail::parse_host(h, !protocol_special, out) == Url::HostKind::None) return false;
        h = std::move(out);
        return true;
      }
      for (std::string& p : g.pieces) {
        if (p.empty()) continue;
        std::string out;
        if (protocol_special) {
          if (!detail::domain_to_ascii(percent_decode(p), out)) return false;
        } else {
          for (char ch : p)
            if (detail::is_forbidden_host_code_point(static_cast<unsigned char>(ch))) return false;
          zbase::percent_encode_append(out, p, EncodeSet::C0Control);
        }
        p = std::move(out);
      }
      return true;
    case Component::Port:
      for (const std::string& p : g.pieces)
        for (char ch : p)
          if (ch < '0' || ch > '9') return false;
      if (!g.has_wildcard() && !g.pieces[0].empty()) {
        std::string& p = g.pieces[0];
        long value = 0;
        for (char ch : p) {
          value = value * 10 + (ch - '0');
          if (value > 65535) return false;
        }
        p = value == default_port(protocol) ? std::string() : std::to_string(value);
      }
      return true;
    case Component::Pathname:
      for (std::string& p : g.pieces) p = percent_encode(p, EncodeSet::Path);
      return true;
    case Component::Search:
      for (std::string& p : g.pieces)
        p = percent_encode(p, protocol_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
      return true;
    case Component::Hash:
      for (std::string& p : g.pieces) p = percent_encode(p, EncodeSet::Fragment);
      return true;
  }
  return false;
}

}  // namespace

bool UrlPattern::Glob::matches(std::string_view text) const {
  if (pieces.size() == 1) return text == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (text.size() < first.size() + last.size()) return false;
  if (text.substr(0, first.size()) != first) return false;
  if (text.substr(text.size() - last.size()) != last) return false;
  // Middle pieces, leftmost first, in what lies between the prefix and the suffix: with only "*"
  // wildcards the leftmost placement never loses a match.
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t at = middle.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces[i].size());
  }
  return true;
}

std::optional<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
  const auto tokens = tokenize(constructor_string);
  if (!tokens) return std::nullopt;
  auto parts = split_constructor_string(*tokens);
  if (!parts) return std::nullopt;

  auto& pathname = (*parts)[static_cast<int>(Component::Pathname)];
  if (pathname && (pathname->empty() || (pathname->size() == 1 && is_char(*pathname, 0, '/')))) pathname.reset();

  RawGlob raw[component_count];
  for (std::size_t i = 0; i < component_count; ++i) {
    const auto c = static_cast<Component>(i);
    const auto& part = (*parts)[i];
    if (c == Component::Port && !part) continue;  // not given: the scheme's default port only
    if (c == Component::Hostname && !part) continue;  // no authority: the URL must have an empty host
    if (!part || (part->empty() && (c == Component::Search || c == Component::Hash))) {
      raw[i].pieces = {std::string(), std::string()};  // "*"
      continue;
    }
    auto g = to_raw_glob(*part);
    if (!g) return std::nullopt;
    raw[i] = std::move(*g);
  }

  if (!canonicalize(Component::Protocol, raw[0], {}, false)) return std::nullopt;
  const std::string protocol = raw[0].has_wildcard() ? std::string() : raw[0].pieces[0];
  const bool special = raw[0].has_wildcard() || is_special_scheme(protocol);

  UrlPattern pattern;
  for (std::size_t i = 0; i < component_count; ++i) {
    if (i != 0 && !canonicalize(static_cast<Component>(i), raw[i], protocol, special)) return std::nullopt;
    pattern.components_[i].pieces = std::move(raw[i].pieces);
  }
  return pattern;
}

bool UrlPattern::test(const Url& url) const {
  const auto& c = components_;
  return c[0].matches(url.scheme()) && c[1].matches(url.username()) && c[2].matches(url.password()) &&
         c[3].matches(url.hostname()) && c[4].matches(url.port()) && c[5].matches(url.path_view()) &&
         c[6].matches(url.query().value_or(std::string_view())) &&
         c[7].matches(url.fragment().value_or(std::string_view()));
}

std::string UrlPattern::pattern(Component component) const {
  const Glob& g = components_[static_cast<int>(component)];
  std::string out;
  for (std::size_t i = 0; i < g.pieces.size(); ++i) {
    if (i) out.push_back('*');
    for (char ch : g.pieces[i]) {
      switch (ch) {
        case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
          out.push_back('\\');
          break;
        default:
          break;
      }
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace zurl
