// The rules of the window commands: operation words, sizes, labels and a further window's script.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/panel_address.h"
#include "core/window_logic.h"

namespace zivek::window {
namespace {

TEST(WindowOps, OnlyTheSevenExactWords) {
  EXPECT_EQ(ctl_op("size"), CtlOp::Size);
  EXPECT_EQ(ctl_op("close"), CtlOp::Close);
  EXPECT_EQ(ctl_op("front"), CtlOp::Front);
  EXPECT_EQ(ctl_op("framed"), CtlOp::Framed);
  EXPECT_EQ(ctl_op("frameless"), CtlOp::Frameless);
  EXPECT_EQ(ctl_op("maximize"), CtlOp::Maximize);
  EXPECT_EQ(ctl_op("fullscreen"), CtlOp::Fullscreen);
  // Each of these misses a real word by one thing: case, padding, an ending or a space. "frame"
  // begins both "framed" and "frameless", so prefix matching would show up here.
  for (const char* word : {"Size", "size ", " size", "SIZE", "minimize", "", "frame", "full screen"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(ctl_op(word), std::nullopt);
  }
  // The explicit length keeps the NUL in the view; a comparison that stopped at the NUL would take
  // this for "size".
  EXPECT_EQ(ctl_op(std::string_view("size\0", 5)), std::nullopt);
}

// Doubles go in and whole pixels come out; nullopt stands for a dimension the caller left out.
struct SizeCase {
  std::optional<double> width, height;
  int w, h;
};

TEST(WindowSizes, ResizeDefaultsAndClamps) {
  const double inf = std::numeric_limits<double>::infinity();
  // Bounds here are 320 to 7680 by 240 to 4320. Width and height are settled separately, so a lone
  // 640 still gets the default height of 800. Infinities clamp to a bound, while NaN counts as
  // absent.
  const SizeCase cases[] = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 100, 320, 240},
      {10000, 5000, 7680, 4320},
      {320, 240, 320, 240},
      {7680, 4320, 7680, 4320},
      {-5, 0, 320, 240},
      {1000.4, 700.5, 1000, 701},  // rounded to the nearest pixel, halves away from zero
      {319.9, 4320.4, 320, 4320},
      {inf, -inf, 7680, 240},
      {std::nan(""), std::nullopt, 1280, 800},
      {640, std::nullopt, 640, 800},
  };
  for (const SizeCase& c : cases) {
    const auto [w, h] = clamped_size(c.width, c.height, resize_range);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(WindowSizes, NewWindowDefaultsAndClamps) {
  // The minimum is larger than for a resize, 480 by 360, with the same maximum. 359.4 would round
  // to 359, so the clamp is what gives 360.
  const SizeCase cases[] = {
      {std::nullopt, std::nullopt, 1280, 800},
      {200, 200, 480, 360},
      {10000, 10000, 7680, 4320},
      {480, 360, 480, 360},
      {479.6, 359.4, 480, 360},
      {1920, std::nullopt, 1920, 800},
  };
  for (const SizeCase& c : cases) {
    const auto [w, h] = clamped_size(c.width, c.height, new_window_range);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(WindowLabels, KeepsSafeAsciiUpTo48) {
  const std::string sixty(60, 'x');
  struct Case {
    std::optional<std::string> label;
    std::string kept;
  };
  // The literal is split before "2" because a hex escape would otherwise take that digit too. The
  // last row passes a length so that its NUL reaches the function.
  const Case cases[] = {
      {std::nullopt, "zivek-game"},
      {"", "zivek-game"},
      {"\xC3\xA9\xC3\xA0\xC3\xBC", "zivek-game"},  // accented letters only
      {"a b/c", "abc"},
      {"zivek-battle-1", "zivek-battle-1"},
      {"private-Room_7", "private-Room_7"},
      {"main", "main"},
      {sixty, std::string(48, 'x')},
      {"  ///" + std::string(50, 'y') + "z", std::string(48, 'y')},  // dropped ones do not count
      {"../..", "zivek-game"},
      {"zivek\xC3\xA9-battle-\xF0\x9F\x8E\xAE" "2", "zivek-battle-2"},
      {std::string("a\0b", 3), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.value_or("(absent)"));
    EXPECT_EQ(sanitise_label(c.label), c.kept);
  }
}

TEST(FurtherWindowScript, PanelGlobalThenTheBridgeDirectly) {
  const std::string bridge = "(function(){/* bridge */})();";
  const std::string script = further_window_init_script(panel_address(), bridge);
  // Exact equality also fixes the order: the global is assigned before the bridge text runs.
  EXPECT_EQ(script, "window.__ZV_PANEL_URL=\"" + panel_address() + "\";\n" + bridge);
  EXPECT_EQ(script.find("__ZV_BOOT_LANG"), std::string::npos);
  // The address is written as a literal even if it ever needed escaping.
  EXPECT_EQ(further_window_init_script("a\"b\\c\n", ""), "window.__ZV_PANEL_URL=\"a\\\"b\\\\c\\n\";\n");
}

TEST(FurtherWindowTitle, DefaultIsTheProductWordInPersian) {
  // Spelled as UTF-8 bytes, the expected title does not depend on the source file's encoding.
  EXPECT_EQ(default_title, "\xD8\xB2\xDB\x8C\xD9\x88\xDA\xA9");
}

}  // namespace
}  // namespace zivek::window
