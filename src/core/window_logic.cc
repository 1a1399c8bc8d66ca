#include "core/window_logic.h"

#include <algorithm>
#include <cmath>

#include "core/js_literal.h"

namespace zivek::window {

namespace {

// A dimension from a JSON number: the default when absent, clamped into [low, high], then rounded to
// the nearest whole pixel (halves away from zero). Clamping first keeps the conversion in range: the
// bounds are whole numbers, so the rounded value stays within them. NaN cannot come from JSON; it
// takes the default all the same.
int dimension(std::optional<double> value, int fallback, int low, int high) {
  if (!value || std::isnan(*value)) return std::clamp(fallback, low, high);
  const double clamped = std::clamp(*value, static_cast<double>(low), static_cast<double>(high));
  return static_cast<int>(std::lround(clamped));
}

bool kept_in_label(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<CtlOp> ctl_op(std::string_view word) {
  for (const OpWord& w : ctl_op_words)
    if (w.word == word) return w.op;
  return std::nullopt;
}

std::pair<int, int> clamped_size(std::optional<double> width, std::optional<double> height, const SizeRange& range) {
  return {dimension(width, default_width, range.min_width, range.max_width),
          dimension(height, default_height, range.min_height, range.max_height)};
}

std::string sanitise_label(const std::optional<std::string>& label) {
  std::string kept;
  if (label) {
    for (char c : *label) {
      if (kept.size() == longest_label) break;
      if (kept_in_label(c)) kept.push_back(c);
    }
  }
  return kept.empty() ? std::string(default_label) : kept;
}

std::string further_window_init_script(std::string_view panel_address, std::string_view bridge_script) {
  std::string script;
  script.reserve(panel_address.size() + bridge_script.size() + 32);
  script += "window.__ZV_PANEL_URL=";
  script += quoted_literal(panel_address);
  script += ";\n";
  script += bridge_script;
  return script;
}

}  // namespace zivek::window
