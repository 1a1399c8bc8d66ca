// Admission of page calls: label globs, address patterns and the capability table's admit().
#include "zshell/capability.h"

#include <cstdint>
#include <vector>

#include "page_protocol.h"
#include "zurl/url.h"
#include "zurl/url_pattern.h"

namespace zshell {

namespace {

// Labels are UTF-8 text; "?" and a bracket expression each stand for one character, so patterns and
// labels are walked by code point. A byte that does not start a valid sequence counts as one character
// of its own (kept apart from every real code point), so that no input is rejected or skipped.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (b < 0x80) {
    length = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07;
  }
  bool valid = n > 0 && i + n <= text.size();
  for (std::size_t k = 1; valid && k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) valid = false;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (!valid) {
    length = 1;
    return 0x80000000u | b;
  }
  length = n;
  return cp;
}

std::vector<std::uint32_t> code_points(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0, length = 0;
  while (i < text.size()) {
    out.push_back(decode_at(text, i, length));
    i += length;
  }
  return out;
}

}  // namespace

namespace detail {

// One element of a compiled glob.
struct GlobItem {
  enum class Kind { Literal, AnyOne, AnyRun, Set } kind = Kind::Literal;
  std::uint32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // for Set: inclusive ranges

  bool matches_one(std::uint32_t c) const {
    switch (kind) {
      case Kind::Literal:
        return c == ch;
      case Kind::AnyOne:
        return true;
      case Kind::Set: {
        bool in = false;
        for (const auto& [lo, hi] : ranges) {
          if (c >= lo && c <= hi) {
            in = true;
            break;
          }
        }
        return in != negated;
      }
      case Kind::AnyRun:
        return false;
    }
    return false;
  }
};

struct Glob {
  std::vector<GlobItem> items;

  // Nullopt when a bracket expression is not closed, or holds a reversed range such as "[z-a]".
  static std::optional<Glob> compile(std::string_view text) {
    const auto cps = code_points(text);
    Glob glob;
    auto& items = glob.items;
    std::size_t i = 0;
    while (i < cps.size()) {
      const std::uint32_t c = cps[i];
      GlobItem item;
      if (c == '*') {
        // Consecutive stars mean the same as one.
        if (items.empty() || items.back().kind != GlobItem::Kind::AnyRun) {
          item.kind = GlobItem::Kind::AnyRun;
          items.push_back(item);
        }
        ++i;
        continue;
      }
      if (c == '?') {
        item.kind = GlobItem::Kind::AnyOne;
        items.push_back(item);
        ++i;
        continue;
      }
      if (c == '[') {
        std::size_t j = i + 1;
        item.kind = GlobItem::Kind::Set;
        if (j < cps.size() && cps[j] == '!') {
          item.negated = true;
          ++j;
        }
        // A "]" right after the opening (or after "!") belongs to the set.
        bool first = true;
        bool closed = false;
        while (j < cps.size()) {
          if (cps[j] == ']' && !first) {
            closed = true;
            break;
          }
          first = false;
          const std::uint32_t lo = cps[j];
          std::uint32_t hi = lo;
          if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
            hi = cps[j + 2];
            j += 3;
          } else {
            j += 1;
          }
          if (hi < lo) return std::nullopt;
          item.ranges.emplace_back(lo, hi);
        }
        if (!closed) return std::nullopt;
        items.push_back(std::move(item));
        i = j + 1;
        continue;
      }
      item.ch = c;
      items.push_back(item);
      ++i;
    }
    return glob;
  }

  // The classic star-backtracking walk with one resume point: never exponential.
  bool matches(std::string_view text) const {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string::npos, star_t = 0;
    std::size_t length = 0;
    while (t < text.size()) {
      if (p < items.size() && items[p].kind == GlobItem::Kind::AnyRun) {
        star = p++;
        star_t = t;
        continue;
      }
      const std::uint32_t c = decode_at(text, t, length);
      if (p < items.size() && items[p].matches_one(c)) {
        ++p;
        t += length;
        continue;
      }
      if (star == std::string::npos) return false;
      p = star + 1;
      decode_at(text, star_t, length);
      star_t += length;
      t = star_t;
    }
    while (p < items.size() && items[p].kind == GlobItem::Kind::AnyRun) ++p;
    return p == items.size();
  }
};

}  // namespace detail

std::optional<LabelPattern> LabelPattern::compile(std::string text) {
  auto glob = detail::Glob::compile(text);
  if (!glob) return std::nullopt;
  LabelPattern pattern;
  pattern.text_ = std::move(text);
  pattern.compiled_ = std::make_shared<const detail::Glob>(std::move(*glob));
  return pattern;
}

bool LabelPattern::matches(std::string_view label) const { return compiled_ && compiled_->matches(label); }

std::optional<AddressPattern> AddressPattern::compile(std::string text) {
  auto compiled = zurl::UrlPattern::compile(text);
  if (!compiled) return std::nullopt;
  AddressPattern pattern;
  pattern.text_ = std::move(text);
  pattern.compiled_ = std::make_shared<const zurl::UrlPattern>(std::move(*compiled));
  return pattern;
}

bool AddressPattern::matches(const zurl::Url& address) const { return compiled_ && compiled_->test(address); }

std::string refusal_text(std::string_view command) { return protocol::refusal_text(command); }

zbase::Result<std::vector<const CommandGrant*>> CapabilityTable::admit(std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const CallPage& page) const {
  if (denied.find(command) != denied.end()) return zbase::fail(refusal_text(command));
  const auto it = allowed.find(command);
  if (it == allowed.end()) return zbase::fail(refusal_text(command));

  // The page address is parsed once, and only when a remote grant needs it.
  std::optional<zurl::Url> shown;
  bool parsed = false;
  std::vector<const CommandGrant*> kept;
  for (const CommandGrant& grant : it->second) {
    bool context_ok = false;
    if (grant.context.kind == GrantContext::Kind::Local) {
      context_ok = page.local;
    } else if (!page.local && grant.context.address) {
      if (!parsed) {
        shown = zurl::Url::parse(page.address);
        parsed = true;
      }
      context_ok = shown && grant.context.address->matches(*shown);
    }
    if (!context_ok) continue;
    bool covered = false;
    for (const LabelPattern& p : grant.webviews) {
      if (p.matches(webview_label)) {
        covered = true;
        break;
      }
    }
    for (const LabelPattern& p : grant.windows) {
      if (covered) break;
      if (p.matches(window_label)) covered = true;
    }
    if (covered) kept.push_back(&grant);
  }
  if (kept.empty()) return zbase::fail(refusal_text(command));
  return kept;
}

}  // namespace zshell
