/*
 * Checks what the app sets up for its windows and which callers and addresses it accepts. The
 * first tests build the init script, the permission manifest and the app context and compare their
 * contents. The rest are tables of labels and addresses run through the capability table, the
 * own-page check and the second-instance check, with panel_address() as the usual accepted page.
 * Each test builds its own objects, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app_context.h"
#include "core/panel_address.h"
#include "own_page.h"
#include "second_instance.h"
#include "setup.h"
#include "zshell/shell.h"

namespace zivek {
namespace {

TEST(InitScript, PageGlobalsThenBridge) {
  // The globals must come before the bridge: all three parts are one script run from top to
  // bottom, so bridge code can already read both values.
  const std::string script = main_window_init_script(panel_address(), "", "BRIDGE();");
  EXPECT_EQ(script, "window.__ZV_PANEL_URL=\"" + panel_address() + "\";\nwindow.__ZV_BOOT_LANG=\"\";\nBRIDGE();");
  // The quote inside the address has to come out escaped. Left bare, it would end the JavaScript
  // string early and the rest of the address would be parsed as code.
  EXPECT_EQ(main_window_init_script("https://app.zivek.ir/\"x", "fa", "B"),
            "window.__ZV_PANEL_URL=\"https://app.zivek.ir/\\\"x\";\nwindow.__ZV_BOOT_LANG=\"fa\";\nB");
}

TEST(Manifest, FortyEntriesEachCommandAllowedAndDeniedOnce) {
  const auto manifest = app_permission_manifest();
  // A new entry in app_commands needs both an allow and a deny permission to pass the loop below,
  // so this number then grows by two.
  EXPECT_EQ(manifest.permissions.size(), 40u);
  // Multisets keep repeats, so a command listed by two permissions counts as 2 and fails; a plain
  // set would hide it.
  std::multiset<std::string> allowed, denied;
  for (const auto& [id, entry] : manifest.permissions) {
    EXPECT_EQ(id, entry.identifier);
    for (const auto& c : entry.allowed_commands) allowed.insert(c);
    for (const auto& c : entry.denied_commands) denied.insert(c);
    // A sum of 1 means that a permission names a single command and either allows or denies it,
    // never both.
    EXPECT_EQ(entry.allowed_commands.size() + entry.denied_commands.size(), 1u) << id;
  }
  for (auto command : app_commands) {
    EXPECT_EQ(allowed.count(std::string(command)), 1u) << command;
    EXPECT_EQ(denied.count(std::string(command)), 1u) << command;
  }
  // This identifier begins with the whole of the next one, so the two lookups show that the longer
  // and the shorter name keep their own commands. Identifiers use hyphens where commands use
  // underscores.
  const auto& forget_here = manifest.permissions.at("allow-zivek-signin-forget-here");
  EXPECT_EQ(forget_here.allowed_commands, std::vector<std::string>{"zivek_signin_forget_here"});
  EXPECT_EQ(manifest.permissions.at("allow-zivek-signin-forget").allowed_commands,
            std::vector<std::string>{"zivek_signin_forget"});
  EXPECT_EQ(manifest.permissions.at("deny-tts-speak").denied_commands, std::vector<std::string>{"tts_speak"});
}

TEST(Context, DescriptionIconAssets) {
  const auto context = build_app_context(app_asset_table());
  EXPECT_EQ(context.description.product_name, "Zivek-referral");
  EXPECT_EQ(context.description.identifier, "io.zivek.desktop.referral");
  EXPECT_TRUE(context.description.global_page_api);
  EXPECT_TRUE(context.page_api_script.has_value());
  EXPECT_EQ(context.package.description.size(), 37u);
  EXPECT_EQ(context.package.version.major, 1u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 0u);
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_TRUE(context.package.version.build.empty());
  EXPECT_EQ(context.default_icon.width, 32);
  EXPECT_EQ(context.default_icon.height, 32);
  // 32 * 32 pixels of 4 bytes make 4096. This is an ASSERT because the loop below indexes into the
  // data.
  ASSERT_EQ(context.default_icon.rgba.size(), 4096u);
  // Byte offsets of the four corner pixels: 0, 124, 3968 and 4092. Adding 3 reaches the alpha
  // byte, the last of each RGBA group.
  for (std::size_t corner : {0u, 31u * 4, 31u * 32 * 4, (32u * 32 - 1) * 4}) {
    EXPECT_EQ(context.default_icon.rgba[corner + 3], '\0') << "corner pixel is transparent";
  }
  EXPECT_EQ(context.permissions.manifests.count("__app-acl__"), 1u);

  auto page = context.assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("<!doctype html>\n"));
  EXPECT_NE(page->find("<body></body></html>\n"), std::string::npos);
  EXPECT_EQ(page->find("<script"), std::string::npos);
  // Lookup is by exact path: a change of case, a lost leading slash or an added trailing one finds
  // nothing, and there is no fallback to the index page.
  for (const char* other : {"/INDEX.html", "/index.htm", "index.html", "/index.html/", ""}) {
    EXPECT_FALSE(context.assets.get(other).has_value()) << other;
  }
}

struct AdmitCase {
  std::string command, label;
  bool local;
  std::string url;
  bool admitted;
};

TEST(CapabilityTable, AdmissionTable) {
  const auto table = build_capability_table();
  // The core share is counted at run time from granted_by_default, so a change in the core
  // defaults does not break this line. The 20 is fixed and has to follow the app's own commands.
  EXPECT_EQ(table.allowed.size(), 20u + [] {
    std::size_t n = 0;
    for (const auto& c : zshell::core_commands()) n += c.granted_by_default;
    return n;
  }());
  EXPECT_TRUE(table.denied.empty());
  const std::string panel = panel_address();
  // Labels are case-sensitive: "main" must match whole, while "zivek-battle-" and "private-" admit
  // whatever follows, even nothing. Remote pages need https, the default port and a host below
  // zivek.ir, at any depth; zivek.ir itself is refused. A local page skips the address rule but
  // not the label rule, as the "zivek-game" row shows.
  const std::vector<AdmitCase> cases = {
      {"tts_speak", "main", false, panel, true},
      {"tts_speak", "Main", false, panel, false},
      {"tts_speak", "mainx", false, panel, false},
      {"tts_speak", "zivek-battle-", false, panel, true},
      {"tts_speak", "zivek-battle-7", false, panel, true},
      {"tts_speak", "zivek-battle", false, panel, false},
      {"tts_speak", "private-", false, panel, true},
      {"tts_speak", "private-x y", false, panel, true},
      {"tts_speak", "zivek-game", false, panel, false},
      {"tts_speak", "main", false, "https://app.zivek.ir/api/sso/session?ticket=t&next=%2F", true},
      {"tts_speak", "main", false, "http://app.zivek.ir/app/referral", false},
      {"tts_speak", "main", false, "https://app.zivek.ir:8443/app/referral", false},
      {"tts_speak", "main", false, "https://app.zivek.ir:443/app/referral", true},
      {"tts_speak", "main", false, "https://user:pw@app.zivek.ir/x", true},
      {"tts_speak", "main", false, "https://web.zivek.ir/", true},
      {"tts_speak", "main", false, "https://sub.zivek.ir/a", true},
      {"tts_speak", "main", false, "https://a.b.zivek.ir/a", true},
      {"tts_speak", "main", false, "https://zivek.ir/", false},
      {"tts_speak", "main", false, "https://evilzivek.ir/", false},
      {"tts_speak", "main", false, "https://app.zivek.ir.evil.test/", false},
      {"tts_speak", "main", false, "https://other.test/", false},
      {"tts_speak", "main", true, "zivek-asset://localhost/index.html", true},
      {"tts_speak", "zivek-game", true, "zivek-asset://localhost/index.html", false},
      {"tovu_set_options", "main", false, panel, true},
      {"TTS_SPEAK", "main", false, panel, false},
      {"tts_speak ", "main", false, panel, false},
      {"zivek-update-begin", "main", false, panel, false},
      {"shell.window.close", "main", false, panel, false},
      {"shell.window.toggle_maximize", "main", false, panel, true},
      {"shell.event.listen", "main", false, panel, true},
      {"zivek_window_ctl", "main", false, panel, true},
  };
  for (const auto& c : cases) {
    auto result = table.admit(c.command, c.label, c.label, zshell::CallPage{c.local, c.url});
    EXPECT_EQ(result.has_value(), c.admitted) << c.command << " " << c.label << " " << c.url;
    if (!result.has_value()) {
      // The refusal is built from the command alone, so it reads the same whether the label, the
      // address or the command was at fault.
      EXPECT_EQ(result.error(), zshell::refusal_text(c.command));
    }
  }
}

TEST(OwnPage, Table) {
  const std::string panel = panel_address();
  struct Case {
    std::string label, url;
    bool own;
  };
  // This check differs from the capability table in two ways. Port 8443 on the app host counts as
  // own here but is not admitted there, and web.zivek.ir is admitted there but is not own here.
  const std::vector<Case> cases = {
      {"main", panel, true},
      {"main", "https://app.zivek.ir/other?x=1", true},
      {"main", "https://APP.ZIVEK.IR:8443/app/referral", true},
      {"main", "https://app.zivek.ir/api/sso/session?ticket=abc&next=%2F", true},
      {"main", "http://app.zivek.ir/app/referral", false},
      {"main", "https://web.zivek.ir/app/referral", false},
      {"main", "zivek-asset://localhost/index.html", false},
      {"zivek-game", panel, false},
      {"Main", panel, false},
      {"main", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page_at(c.label, c.url), c.own) << c.label << " " << c.url;
}

TEST(SecondInstance, ArgumentTable) {
  struct Case {
    std::string url, result;
    bool ok;
  };
  // The result column holds the returned address or the error text, depending on ok. An accepted
  // address comes back normalised: the host is lower-cased and :443, the https default, is
  // dropped. Text that does not parse is a "bad address"; one that parses but has another scheme
  // or host is a "foreign host".
  const std::vector<Case> cases = {
      {"https://APP.ZIVEK.IR:443/app/x", "https://app.zivek.ir/app/x", true},
      {"https://app.zivek.ir/app/referral?a=1#f", "https://app.zivek.ir/app/referral?a=1#f", true},
      {"http://app.zivek.ir/app/x", "foreign host refused", false},
      {"https://web.zivek.ir/app/x", "foreign host refused", false},
      {"file:///app/x", "foreign host refused", false},
      {"not a url", "bad address", false},
      {"", "bad address", false},
  };
  for (const auto& c : cases) {
    auto result = second_instance_argument(c.url);
    // Must stop the test on a mismatch, since the next line reads value() or error() according to
    // which one is present.
    ASSERT_EQ(result.has_value(), c.ok) << c.url;
    EXPECT_EQ(result.has_value() ? result.value() : result.error(), c.result) << c.url;
  }
}

}  // namespace
}  // namespace zivek
