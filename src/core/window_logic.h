// The rules of the window commands without the window shell: operation words, size defaults and
// clamps, the label of a further window, and the initialization script of a further window.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zivek::window {

inline constexpr std::string_view unknown_op_text = "zivek_window_ctl: unknown op";
inline constexpr std::string_view no_panel_address_text = "zivek_open_window: no panel address";
inline constexpr std::string_view bad_address_text = "zivek_open_window: bad address";
inline constexpr std::string_view foreign_host_text = "zivek_open_window: foreign host refused";

// The operations of zivek_window_ctl, matched exactly (case-sensitive, whole word).
enum class CtlOp { Size, Close, Front, Framed, Frameless, Maximize, Fullscreen };
struct OpWord {
  std::string_view word;
  CtlOp op;
};
inline constexpr OpWord ctl_op_words[] = {
    {"size", CtlOp::Size},           {"close", CtlOp::Close},       {"front", CtlOp::Front},
    {"framed", CtlOp::Framed},       {"frameless", CtlOp::Frameless}, {"maximize", CtlOp::Maximize},
    {"fullscreen", CtlOp::Fullscreen},
};
std::optional<CtlOp> ctl_op(std::string_view word);

// Inner sizes in logical pixels.
inline constexpr int default_width = 1280;
inline constexpr int default_height = 800;
struct SizeRange {
  int min_width, max_width, min_height, max_height;
};
inline constexpr SizeRange resize_range{320, 7680, 240, 4320};      // "size" of zivek_window_ctl
inline constexpr SizeRange new_window_range{480, 7680, 360, 4320};  // a window of zivek_open_window

// width × height after the defaults (1280 × 800 for an absent value) and the range's clamps.
std::pair<int, int> clamped_size(std::optional<double> width, std::optional<double> height, const SizeRange& range);

inline constexpr std::string_view default_label = "zivek-game";
inline constexpr std::size_t longest_label = 48;
// Keeps ASCII letters, digits, "_" and "-", at most 48 of them; "zivek-game" when nothing is kept.
std::string sanitise_label(const std::optional<std::string>& label);

// The product word in Persian script, the title of a further window given none.
inline constexpr std::string_view default_title = "زیوک";

// The one initialization script of a further window: its panel address global, then the bridge.
std::string further_window_init_script(std::string_view panel_address, std::string_view bridge_script);

}  // namespace zivek::window
