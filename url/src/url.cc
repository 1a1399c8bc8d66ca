/*
 * Turns a URL string, optionally resolved against a base, into one normalized href string plus
 * offsets into it. Url::parse trims and repairs the input, lets a state machine fill a per-thread
 * Record with components that are already encoded, and then has UrlAssembler lay that record out
 * as a Url. The order matters: the record is reset before parsing, and it is assembled only if the
 * parser succeeded. The getters at the end do no parsing of their own; they cut ranges out of
 * href_ or read the stored port, except that the origin of a blob URL parses its path again.
 */
#include "zurl/url.h"

#include <string>

#include "host.h"
#include "zbase/percent_encode.h"
#include "zbase/utf8.h"

namespace zurl {
namespace {

using zbase::EncodeSet;

enum class Scheme : unsigned char { NotSpecial, Http, Https, Ws, Wss, Ftp, File };

// Switching on the length first leaves at most two comparisons. The match is case-sensitive, so
// callers pass schemes that are already lower-case; "HTTP" would come out as NotSpecial.
Scheme scheme_kind(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return Scheme::Ws;
      break;
    case 3:
      if (s == "wss") return Scheme::Wss;
      if (s == "ftp") return Scheme::Ftp;
      break;
    case 4:
      if (s == "http") return Scheme::Http;
      if (s == "file") return Scheme::File;
      break;
    case 5:
      if (s == "https") return Scheme::Https;
      break;
  }
  return Scheme::NotSpecial;
}

// The result is -1 for file and for schemes that are not special. A parsed port is never negative,
// so a comparison with -1 never drops a port that was written out.
int default_port(Scheme s) {
  switch (s) {
    case Scheme::Http:
    case Scheme::Ws:
      return 80;
    case Scheme::Https:
    case Scheme::Wss:
      return 443;
    case Scheme::Ftp:
      return 21;
    default:
      return -1;
  }
}

// Lies outside 0..255, so it cannot be confused with an input byte. The character tests below take
// int so that they can be handed this value and answer false.
constexpr int end_of_input = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// Accepts the "C|" spelling as well as "C:". The normalized form below allows the colon alone,
// which is what the path holds once the parser has rewritten it.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The two characters must be a whole segment: "C|/x" and "C:" qualify, "C:x" does not, because its
// third character is no delimiter.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `s` is folded to lower case, so `lower_text` must already be lower-case or the comparison
// can never succeed.
bool equals_lower(std::string_view s, std::string_view lower_text) {
  if (s.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(static_cast<unsigned char>(s[i])) != lower_text[i]) return false;
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }
// A dot may also be written as "%2e" in either case, so ".%2E" climbs one level just as ".." does.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

// Input clean-up before parsing: leading and trailing C0 controls and spaces go, every tab and newline
// goes, and byte sequences that are not UTF-8 become U+FFFD as a UTF-8 decoder would make them.
std::string_view preprocess(std::string_view in, std::string& scratch) {
  // Trimming comes before the scan, so the common input that holds only ASCII and no tab or
  // newline needs no copy. The returned view then points into the caller's text; otherwise it
  // points into `scratch` and lasts until that is next changed.
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  in = in.substr(b, e - b);

  bool clean = true;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r' || c >= 0x80) {
      clean = false;
      break;
    }
  }
  if (clean) return in;

  scratch.clear();
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      scratch.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Well-formed sequences are copied; each maximal ill-formed subpart becomes one U+FFFD. A tab or
    // newline is no continuation byte, so it ends an unfinished sequence there.
    const zbase::Utf8Sequence seq = zbase::utf8_sequence_at(in, i);
    if (seq.valid) {
      scratch.append(in.data() + i, seq.length);
    } else {
      scratch += zbase::utf8_replacement;
    }
    // The length covers the ill-formed case too: that many bytes are skipped for one replacement
    // character. It has to be at least 1 or the loop would stop advancing.
    i += seq.length;
  }
  return scratch;
}

// The URL record under construction. One per thread, reused so that its buffers keep their capacity:
// a parse allocates only the resulting href.
struct Record {
  // Lower-case and without the ":". `kind` is derived from it, so the two must change together.
  std::string scheme;
  Scheme kind = Scheme::NotSpecial;
  std::string username, password;
  Url::HostKind host_kind = Url::HostKind::None;
  std::string host;
  int port = -1;
  std::string path;  // serialized: "/seg" for each segment, or the opaque path itself
  bool opaque_path = false;
  // Kept apart from the text because an empty query is still a query: "a?" keeps its "?" and "a"
  // has none. The fragment flag works the same way.
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // Uses clear() so that the strings keep their buffers. A field added to the record must be reset
  // here too, or its value carries over into the next parse on this thread.
  void reset() {
    scheme.clear();
    kind = Scheme::NotSpecial;
    username.clear();
    password.clear();
    host_kind = Url::HostKind::None;
    host.clear();
    port = -1;
    path.clear();
    opaque_path = false;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }
  bool special() const { return kind != Scheme::NotSpecial; }

  // "shorten a path": drop the last segment, except a lone normalized drive letter of a file URL.
  void shorten_path() {
    if (path.empty()) return;
    const std::size_t last = path.rfind('/');
    // With "/C:" the only slash is at index 0 and the rest is a drive letter, so ".." cannot climb
    // above the drive. "/C:/x" has its last slash at 3 and is cut to "/C:".
    if (kind == Scheme::File && last == 0 && is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
      return;
    // "/a/b" becomes "/a" and "/a" becomes empty. This relies on a non-empty path starting with
    // "/", so it must not be called on an opaque path, where rfind may find no slash.
    path.resize(last);
  }
};

struct Scratch {
  std::string cleaned;
  Record record;
};

}  // namespace

// Turns a finished record into a Url (one allocation for href) and reads components of a base.
struct UrlAssembler {
  static void copy_scheme(Record& r, const Url& base) {
    r.scheme.assign(base.scheme());
    r.kind = scheme_kind(r.scheme);
  }
  static void copy_credentials_host_port(Record& r, const Url& base) {
    r.username.assign(base.username());
    r.password.assign(base.password());
    copy_host(r, base);
    r.port = base.port_;
  }
  // Leaves the port and credentials alone; the file states use it directly, since they take
  // nothing but the host from the base's authority.
  static void copy_host(Record& r, const Url& base) {
    r.host_kind = base.host_kind_;
    r.host.assign(base.hostname());
  }
  static void copy_path(Record& r, const Url& base) {
    r.path.assign(base.path_view());
    r.opaque_path = base.opaque_path_;
  }
  static void copy_query(Record& r, const Url& base) {
    const auto q = base.query();
    r.has_query = q.has_value();
    r.query.assign(q.value_or(std::string_view()));
  }
  static Scheme kind(const Url& u) { return scheme_kind(u.scheme()); }
  // Gives "C:" for the path "/C:/x", and an empty view for an opaque or empty path. The view
  // points into the base's href, so it is valid no longer than the base.
  static std::string_view first_segment(const Url& u) {
    std::string_view p = u.path_view();
    if (u.opaque_path_ || p.empty()) return {};
    p.remove_prefix(1);
    return p.substr(0, p.find('/'));
  }

  static Url assemble(const Record& r) {
    Url u;
    const bool has_host = r.host_kind != Url::HostKind::None;
    const bool credentials = !r.username.empty() || !r.password.empty();
    const bool dot_prefix = !has_host && !r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/';
    // Five digits at most are needed, because the parser rejects ports above 65535. The text is
    // made up front since its length goes into the size below.
    char port_text[8];
    std::size_t port_len = 0;
    if (r.port >= 0) {
      const std::string digits = std::to_string(r.port);
      port_len = digits.size();
      digits.copy(port_text, port_len);
    }
    std::size_t size = r.scheme.size() + 1 + r.path.size();
    if (has_host) {
      size += 2 + r.host.size();
      if (credentials) size += r.username.size() + 1 + (r.password.empty() ? 0 : 1 + r.password.size());
      if (r.port >= 0) size += 1 + port_len;
    }
    if (dot_prefix) size += 2;
    if (r.has_query) size += 1 + r.query.size();
    if (r.has_fragment) size += 1 + r.fragment.size();

    std::string& h = u.href_;
    h.reserve(size);
    h += r.scheme;
    u.scheme_end_ = h.size();
    h.push_back(':');
    if (has_host) {
      h += "//";
      u.user_begin_ = h.size();
      h += r.username;
      u.user_end_ = h.size();
      // Without a password both offsets stay at the end of the username, which makes the password
      // an empty range.
      u.pass_begin_ = u.pass_end_ = h.size();
      if (!r.password.empty()) {
        h.push_back(':');
        u.pass_begin_ = h.size();
        h += r.password;
        u.pass_end_ = h.size();
      }
      if (credentials) h.push_back('@');
      u.host_begin_ = h.size();
      h += r.host;
      u.host_end_ = h.size();
      if (r.port >= 0) {
        h.push_back(':');
        h.append(port_text, port_len);
      }
      u.port_end_ = h.size();
    } else {
      u.user_begin_ = u.user_end_ = u.pass_begin_ = u.pass_end_ = h.size();
      u.host_begin_ = u.host_end_ = u.port_end_ = h.size();
      // Keeps a path that begins with an empty segment from reading as an authority when reparsed.
      if (dot_prefix) h += "/.";
    }
    // Taken after any "/." prefix, so the path getter returns "//x" for "a:/.//x" and the prefix
    // is not copied along when this URL serves as a base.
    u.path_begin_ = h.size();
    h += r.path;
    u.path_end_ = h.size();
    if (r.has_query) {
      // Marks the "?" itself, which is why query() starts one character later. The fragment offset
      // marks its "#" in the same way.
      u.query_begin_ = h.size();
      h.push_back('?');
      h += r.query;
    }
    if (r.has_fragment) {
      u.fragment_begin_ = h.size();
      h.push_back('#');
      h += r.fragment;
    }
    u.port_ = r.port;
    u.host_kind_ = r.host_kind;
    u.special_ = r.special();
    u.opaque_path_ = r.opaque_path;
    return u;
  }
};

namespace {

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// `c` must be a real byte: the cast would turn end_of_input into 0xFF. Callers rule that value out
// first.
void append_encoded(std::string& out, int c, EncodeSet set) {
  zbase::percent_encode_byte(out, static_cast<unsigned char>(c), set);
}

// The basic URL parser (no state override; UTF-8 only). Fills `r`; false on failure.
bool run_parser(std::string_view input, const Url* base, Record& r) {
  using A = UrlAssembler;
  // Signed, because the position steps back and can reach -1 before the loop increments it again.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // Answers end_of_input outside the text, so a lookahead such as at(p + 1) needs no bounds check.
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : end_of_input;
  };
  auto rest = [&](std::ptrdiff_t i) -> std::string_view {
    return i >= n ? std::string_view() : input.substr(static_cast<std::size_t>(i));
  };
  const Scheme base_kind = base ? A::kind(*base) : Scheme::NotSpecial;

  State state = State::SchemeStart;
  std::ptrdiff_t buffer_begin = 0;  // the authority, host, port and file-host buffers are input ranges
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // npos between segments. It is an offset and not a pointer because r.path may reallocate while
  // the segment grows.
  std::size_t segment = std::string::npos;  // start of the open path segment in r.path

  // The loop runs one step past the last byte so that the current state also sees end_of_input. A
  // state that does --p hands the same character to the next state; at the end of the text this
  // puts p back below n, which also keeps the loop alive for that next state.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          r.scheme.push_back(lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          r.scheme.push_back(lower(c));
        } else if (c == ':') {
          r.kind = scheme_kind(r.scheme);
          if (r.kind == Scheme::File) {
            state = State::File;
          } else if (r.special() && base && base->scheme() == r.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (r.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            r.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // What was read was no scheme, as in "a/b". The letters collected so far are dropped and
          // the text is read again from its start, the loop's ++p turning -1 into 0.
          r.scheme.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        // A relative reference fails without a base. A base with an opaque path has no segments to
        // resolve against, so it accepts nothing but a fragment: "#f" against "mailto:x" gives
        // "mailto:x#f".
        if (!base || (base->has_opaque_path() && c != '#')) return false;
        if (base->has_opaque_path()) {
          A::copy_scheme(r, *base);
          A::copy_path(r, *base);
          A::copy_query(r, *base);
          r.has_fragment = true;
          state = State::Fragment;
        } else if (base_kind != Scheme::File) {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
          buffer_begin = p + 1;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        A::copy_scheme(r, *base);
        if (c == '/' || (r.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Everything up to the query is taken over first and then cut back by what follows.
          // Empty input and "#f" keep the base's query, "?q" replaces it, and "c" drops it along
          // with the last segment, so "/a/b" becomes "/a/c".
          A::copy_credentials_host_port(r, *base);
          A::copy_path(r, *base);
          A::copy_query(r, *base);
          if (c == '?') {
            r.has_query = true;
            r.query.clear();
            state = State::Query;
          } else if (c == '#') {
            r.has_fragment = true;
            state = State::Fragment;
          } else if (c != end_of_input) {
            r.has_query = false;
            r.query.clear();
            r.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (r.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
          buffer_begin = p + 1;
        } else {
          // A single slash keeps the base's authority but not its path, which stays empty here and
          // is built anew from the reference.
          A::copy_credentials_host_port(r, *base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          buffer_begin = p;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Everything before the last "@" is user information; earlier "@"s stay in it as "%40".
          std::string* target = password_token_seen ? &r.password : &r.username;
          // The "@" that ended the previous stretch was not the last one, so it is put back in
          // encoded form. In "u:p@q@h" the password grows from "p" to "p%40q" and the host is h.
          if (at_sign_seen) target->append("%40");
          at_sign_seen = true;
          for (std::ptrdiff_t i = buffer_begin; i < p; ++i) {
            const int ch = at(i);
            // The first ":" alone separates username from password; later ones are part of the
            // password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              target = &r.password;
              continue;
            }
            append_encoded(*target, ch, EncodeSet::Userinfo);
          }
          buffer_begin = p + 1;
        } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (at_sign_seen && buffer_begin == p) return false;  // credentials with no host after them
          // Goes back to the byte after the last "@", or to the start of the authority if there
          // was none. This state looked for credentials only, so the Host state has to scan that
          // range itself.
          p = buffer_begin - 1;
          state = State::Host;
        }
        break;

      case State::Host:
        // A colon inside brackets belongs to an IPv6 address: in "[::1]:81" only the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer_begin == p) return false;
          const auto kind = detail::parse_host(
              input.substr(static_cast<std::size_t>(buffer_begin), static_cast<std::size_t>(p - buffer_begin)),
              !r.special(), r.host);
          if (kind == Url::HostKind::None) return false;
          r.host_kind = kind;
          state = State::Port;
          buffer_begin = p + 1;
        } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          // The end is saved before stepping back, since p no longer marks it afterwards. The step
          // back lets PathStart see the delimiter.
          const std::ptrdiff_t end = p;
          --p;
          if (r.special() && buffer_begin == end) return false;  // special schemes need a host
          const auto kind = detail::parse_host(
              input.substr(static_cast<std::size_t>(buffer_begin), static_cast<std::size_t>(end - buffer_begin)),
              !r.special(), r.host);
          if (kind == Url::HostKind::None) return false;
          r.host_kind = kind;
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          // digits accumulate in the buffer
        } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
          if (buffer_begin != p) {
            long value = 0;
            for (std::ptrdiff_t i = buffer_begin; i < p; ++i) {
              value = value * 10 + (at(i) - '0');
              // Checked after each digit, so a long run of digits fails before `value` can
              // overflow. Leading zeros do no harm: "00080" is 80, which for http is then stored
              // as -1.
              if (value > 65535) return false;
            }
            r.port = (value == default_port(r.kind)) ? -1 : static_cast<int>(value);
          }
          state = State::PathStart;
          --p;
        } else {
          return false;
        }
        break;

      case State::File:
        // Set here because this state is also reached without a scheme in the input, through a
        // file base. The Empty host makes even "file:x" serialize with "//".
        r.scheme = "file";
        r.kind = Scheme::File;
        r.host_kind = Url::HostKind::Empty;
        r.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base_kind == Scheme::File) {
          A::copy_host(r, *base);
          A::copy_path(r, *base);
          A::copy_query(r, *base);
          if (c == '?') {
            r.has_query = true;
            r.query.clear();
            state = State::Query;
          } else if (c == '#') {
            r.has_fragment = true;
            state = State::Fragment;
          } else if (c != end_of_input) {
            r.has_query = false;
            r.query.clear();
            // "C:/x" names its own drive, so the base's path is dropped whole; any other text
            // replaces just the last segment.
            if (!starts_with_windows_drive_letter(rest(p)))
              r.shorten_path();
            else
              r.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          buffer_begin = p + 1;
        } else {
          if (base && base_kind == Scheme::File) {
            A::copy_host(r, *base);
            const std::string_view first = A::first_segment(*base);
            if (!starts_with_windows_drive_letter(rest(p)) && is_normalized_windows_drive_letter(first)) {
              r.path.push_back('/');
              r.path.append(first);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::ptrdiff_t end = p;
          --p;
          const std::string_view buffer =
              input.substr(static_cast<std::size_t>(buffer_begin), static_cast<std::size_t>(end - buffer_begin));
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter is the first path segment, not a host.
            segment = r.path.size();
            r.path.push_back('/');
            r.path.append(buffer);
            state = State::Path;
          } else if (buffer.empty()) {
            r.host_kind = Url::HostKind::Empty;
            r.host.clear();
            state = State::PathStart;
          } else {
            const auto kind = detail::parse_host(buffer, false, r.host);
            if (kind == Url::HostKind::None) return false;
            r.host_kind = kind;
            if (r.host == "localhost") {
              r.host.clear();
              r.host_kind = Url::HostKind::Empty;
            }
            state = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        if (r.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          r.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          r.has_fragment = true;
          state = State::Fragment;
        } else if (c != end_of_input) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == end_of_input || c == '/' || (r.special() && c == '\\') || c == '?' || c == '#') {
          // A delimiter with no open segment stands for an empty one. This is what keeps the final
          // slash of "/a/" and the middle one of "/a//b".
          if (segment == std::string::npos) {
            segment = r.path.size();
            r.path.push_back('/');
          }
          const bool slash = c == '/' || (r.special() && c == '\\');
          const std::string_view buffer = std::string_view(r.path).substr(segment + 1);
          // For "/a/b/.." at the end of the text, the open segment goes first, leaving "/a/b",
          // then shorten_path leaves "/a", and the added slash gives "/a/". When a slash follows,
          // none is added, because the next segment brings its own.
          if (is_double_dot(buffer)) {
            r.path.resize(segment);
            r.shorten_path();
            if (!slash) r.path.push_back('/');
          } else if (is_single_dot(buffer)) {
            r.path.resize(segment);
            if (!slash) r.path.push_back('/');
          } else if (r.kind == Scheme::File && segment == 0 && is_windows_drive_letter(buffer)) {
            r.path[2] = ':';
          }
          segment = std::string::npos;
          if (c == '?') {
            r.has_query = true;
            state = State::Query;
          } else if (c == '#') {
            r.has_fragment = true;
            state = State::Fragment;
          }
        } else {
          if (segment == std::string::npos) {
            segment = r.path.size();
            r.path.push_back('/');
          }
          append_encoded(r.path, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          r.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          r.has_fragment = true;
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that it survives as part of the path.
          const int next = at(p + 1);
          if (next == '?' || next == '#')
            r.path.append("%20");
          else
            r.path.push_back(' ');
        } else if (c != end_of_input) {
          append_encoded(r.path, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          r.has_fragment = true;
          state = State::Fragment;
        } else if (c != end_of_input) {
          append_encoded(r.query, c, r.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        // Nothing ends a fragment but the end of the text, so a further "#" belongs to it.
        if (c != end_of_input) append_encoded(r.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Tested after the switch and not in the loop header, so the state reached last has handled
    // end_of_input before the loop stops.
    if (p >= n) break;
  }
  return true;
}

}  // namespace

// Returns nullopt when the text is no valid URL or is relative without a usable base. The scratch
// data is per thread, so concurrent calls do not share it, and the result holds its own href, so
// later calls leave it intact.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  thread_local Scratch scratch;
  const std::string_view cleaned = preprocess(input, scratch.cleaned);
  Record& r = scratch.record;
  r.reset();
  std::optional<Url> result;
  if (run_parser(cleaned, base, r)) result = UrlAssembler::assemble(r);
  // Keep the per-thread buffers from holding on to the memory of one huge input.
  constexpr std::size_t max_kept = std::size_t{1} << 20;
  // Swapping with a temporary gives the buffer back, which clear() would not do. It has to come
  // after run_parser, because `cleaned` may be a view into this string.
  if (scratch.cleaned.capacity() > max_kept) std::string().swap(scratch.cleaned);
  if (r.path.capacity() > max_kept || r.query.capacity() > max_kept || r.fragment.capacity() > max_kept ||
      r.username.capacity() > max_kept || r.password.capacity() > max_kept || r.host.capacity() > max_kept)
    r = Record();
  return result;
}

std::string Url::protocol() const {
  std::string s(scheme());
  s.push_back(':');
  return s;
}

// Empty for a default port as well, since the parser stores -1 for it.
std::string Url::port() const { return port_ >= 0 ? std::to_string(port_) : std::string(); }

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

// Tells a missing query (nullopt) from an empty one: "a:b?" yields an empty view. The range stops
// before the "#" if there is a fragment.
std::optional<std::string_view> Url::query() const {
  if (query_begin_ == npos) return std::nullopt;
  const std::size_t end = fragment_begin_ == npos ? href_.size() : fragment_begin_;
  return range(query_begin_ + 1, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == npos) return std::nullopt;
  return range(fragment_begin_ + 1, href_.size());
}

// Unlike query(), does not tell an empty query from a missing one: both give an empty string,
// without the "?".
std::string Url::search() const {
  const auto q = query();
  if (!q || q->empty()) return {};
  return "?" + std::string(*q);
}

std::string Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return {};
  return "#" + std::string(*f);
}

std::string Url::origin() const {
  const Scheme kind = scheme_kind(scheme());
  switch (kind) {
    case Scheme::Http:
    case Scheme::Https:
    case Scheme::Ws:
    case Scheme::Wss:
    case Scheme::Ftp: {
      std::string s(scheme());
      s += "://";
      s += range(host_begin_, port_end_);
      return s;
    }
    default:
      break;
  }
  if (scheme() == "blob") {
    // A blob URL carries the origin of the address in its path, for http(s) addresses only.
    auto inner = Url::parse(path_view());
    // The recursion stops after one level, because an http(s) URL returns from the switch above.
    // Any other inner address, or one that fails to parse, falls through to "null".
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
  }
  return "null";
}

}  // namespace zurl
