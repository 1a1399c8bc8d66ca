/*
 * Checks the decisions made while the app starts: which address to open, which title and language
 * follow from the locale, and how text is quoted for a script, along with the helper that runs
 * child processes. Most tests are tables over functions that take all their input as arguments;
 * locale variables come from a map, so the real environment is neither read nor changed by them.
 * The Spawn tests start real children and need /bin/sh and /proc.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/js_literal.h"
#include "core/locale.h"
#include "core/panel_address.h"
#include "core/spawn.h"
#include "core/start.h"
#include "zurl/url.h"

namespace zivek {
namespace {

// Written out by hand so that panel_address() is compared with an independent value. Later tests
// use it as the panel's own address and as the fallback start address.
const std::string panel = "https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12";

TEST(PanelAddress, IsBuiltFromTheAppHost) { EXPECT_EQ(panel_address(), panel); }

// The waited-for run answers how the child ended, or nothing when there was no child.
TEST(Spawn, WaitedForRunAnswersTheWaitStatus) {
  struct Case {
    std::vector<std::string> args;
    bool search_path;
    std::optional<int> exit_code;  // nothing: not started
  };
  const std::vector<Case> cases = {
      {{"/bin/sh", "-c", "exit 0"}, false, 0},
      {{"/bin/sh", "-c", "exit 3"}, false, 3},
      {{"sh", "-c", "exit 4"}, true, 4},
      {{"sh", "-c", "exit 0"}, false, std::nullopt},  // not looked up: no ./sh
      {{"/nonexistent/program"}, false, std::nullopt},
      {{"no-such-program-anywhere"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto status = spawn_and_wait(c.args, SpawnOptions{.search_path = c.search_path, .quiet = true});
    // Both sides must agree on whether a child was started at all; after that, the rows without a
    // status have nothing more to check.
    ASSERT_EQ(status.has_value(), c.exit_code.has_value()) << c.args[0] << " " << c.args.back();
    if (!status) continue;
    // The value is a raw wait status, not an exit code: on Linux, exit 3 arrives as 768. It has to
    // go through the WIFEXITED and WEXITSTATUS macros.
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), *c.exit_code) << c.args.back();
  }
}

// A descriptor of ours that is not close-on-exec still does not reach the child; the standard streams do.
TEST(Spawn, OnlyTheStandardStreamsReachTheChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC
  // The child looks for the descriptor number in its own /proc entry and answers through its exit
  // code. A child that fails to start also reads as "not seen", so the STDERR_FILENO check below
  // matters: it shows that the probe can succeed.
  const auto seen = [](int fd) {
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
    const auto status = spawn_and_wait({"/bin/sh", "-c", probe}, SpawnOptions{});
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  };
  EXPECT_FALSE(seen(fds[0]));
  EXPECT_FALSE(seen(fds[1]));
  EXPECT_TRUE(seen(STDERR_FILENO));
  ::close(fds[0]);
  ::close(fds[1]);
}

// Every caller that admits an address on the panel host asks this one question; the permission
// requests ask it with the default port besides.
TEST(PanelHost, Table) {
  const auto own = zurl::Url::parse(panel);
  ASSERT_TRUE(own);
  struct Case {
    std::string address;
    // The second answer is the stricter one: no row has on_default_port without on_host.
    bool on_host, on_default_port;
  };
  const std::vector<Case> cases = {
      {"https://app.zivek.ir/", true, true},
      {"https://app.zivek.ir/anything/else?q#f", true, true},
      {"https://app.zivek.ir:8443/", true, false},  // the port is not looked at, but for the default port
      {"https://app.zivek.ir:443/", true, true},    // the default port, written out
      {"https://app.zivek.ir:0/", true, false},
      {"https://user:pw@app.zivek.ir/", true, true},
      {"HTTPS://APP.ZIVEK.IR/", true, true},  // as the parser normalises scheme and host
      {"https://app%2Ezivek%2Eir/", true, true},
      {"http://app.zivek.ir/", false, false},
      {"http://app.zivek.ir:443/", false, false},
      {"wss://app.zivek.ir/", false, false},
      {"https://app.zivek.ir./", false, false},
      {"https://sub.app.zivek.ir/", false, false},
      {"https://zivek.ir/", false, false},
      {"https://app.zivek.ir@evil.test/", false, false},
      {"https://evil.test/?https://app.zivek.ir/", false, false},
      {"https://127.0.0.1/", false, false},
  };
  for (const Case& c : cases) {
    const auto url = zurl::Url::parse(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(is_https_on_panel_host(*url, *own), c.on_host) << c.address;
    EXPECT_EQ(is_https_on_panel_host_default_port(*url, *own), c.on_default_port) << c.address;
  }
  // A panel address without a host has no address on it.
  const auto hostless = zurl::Url::parse("data:text/plain,app.zivek.ir");
  // A data: address parses but has no host. Both checks must then say no, even for an address that
  // is otherwise fine.
  ASSERT_TRUE(hostless);
  EXPECT_FALSE(is_https_on_panel_host(*zurl::Url::parse("https://app.zivek.ir/"), *hostless));
  EXPECT_FALSE(is_https_on_panel_host_default_port(*zurl::Url::parse("https://app.zivek.ir/"), *hostless));
}

struct StartCase {
  std::vector<std::string> args;
  std::string expected;  // "=" means: the first argument itself
};

// Only the argument right after the program name is considered: a good address in third place
// still gives the panel. An accepted argument is returned exactly as typed, not normalised, so the
// leading space and the upper-case scheme survive. Anything refused falls back to the panel
// address instead of raising an error.
TEST(ChooseStartUrl, Table) {
  const std::string big(1 << 20, 'a');
  const std::vector<StartCase> cases = {
      {{"prog"}, panel},
      {{"prog", "https://app.zivek.ir/app/other?x=1#f"}, "="},
      {{"prog", "https://app.zivek.ir:8443/app/referral"}, "="},
      {{"prog", "https://user:pw@app.zivek.ir/app/referral"}, "="},
      {{"prog", "HTTPS://APP.ZIVEK.IR/app/referral"}, "="},
      {{"prog", " https://app.zivek.ir/app/referral"}, "="},
      {{"prog", "https://app%2Ezivek%2Eir/x"}, "="},  // the parser decodes the dots: the same host
      {{"prog", "http://app.zivek.ir/app/referral"}, panel},
      {{"prog", "https://app.zivek.ir./app/referral"}, panel},
      {{"prog", "https://sub.app.zivek.ir/app/referral"}, panel},
      {{"prog", "https://127.0.0.1/app/referral"}, panel},
      {{"prog", "https://app.zivek.ir@evil.test/"}, panel},
      {{"prog", "https://evil.test/?https://app.zivek.ir/"}, panel},
      {{"prog", "wss://app.zivek.ir/"}, panel},
      {{"prog", "app.zivek.ir/app/referral"}, panel},
      {{"prog", "https:///app/referral"}, panel},
      {{"prog", "unrelated", "https://app.zivek.ir/app/referral"}, panel},
      {{"prog", "https://app.zivek.ir/\x01\x02"}, panel},  // control characters: not an address of ours
      {{"prog", "https://app.zivek.ir/a\tb"}, panel},
      {{"prog", "https://app.zivek.ir/\x7f"}, panel},
      {{"prog", "https://app.zivek.ir/\xff\xfe"}, panel},  // not UTF-8
      {{"prog", "https://evil.test/" + big}, panel},
      {{"prog", ""}, panel},
  };
  for (const auto& c : cases) {
    // args[1] is read for "=" rows only; the row holding just "prog" has no such element.
    const std::string expected = c.expected == "=" ? c.args[1] : c.expected;
    // The message shows at most 80 bytes of the argument, because one row carries more than a
    // megabyte.
    EXPECT_EQ(choose_start_url(c.args, panel), expected) << (c.args.size() > 1 ? c.args[1].substr(0, 80) : "");
  }
  // A 1 MB address on the app host is still an address on the app host.
  const std::string long_own = "https://app.zivek.ir/" + big;
  EXPECT_EQ(choose_start_url({"prog", long_own}, panel), long_own);
}

// Builds an environment reader over a fixed set of variables. The lambda owns the map, so the
// reader stays valid after the argument is gone. A variable set to "" is returned as an empty
// string and an absent one as std::nullopt, which lets the tables tell the two apart.
EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(WindowTitle, Table) {
  const std::string fa(persian_title), en(english_title);
  EXPECT_EQ(persian_title.size(), 22u);
  struct Case {
    std::map<std::string, std::string> env;
    std::string title;
  };
  // The locale comes from the first usable variable, with LC_ALL before LANG; blank or non-UTF-8
  // values are passed over. LANGUAGE counts only if that locale is set and is not exactly C, POSIX
  // or C.UTF-8, which is why "c" and "POSIX.UTF-8" let it through. Its first non-blank entry then
  // decides: "en:fa" gives English and ":fa" Persian, while a list of blanks leaves the choice to
  // the locale. The language part must match whole, in any case, so "far" is not "fa".
  const std::vector<Case> cases = {
      {{{"LANG", "fa_IR.UTF-8"}}, fa},
      {{{"LANG", "FA_IR"}}, fa},
      {{{"LANG", "fa"}}, fa},
      {{{"LANG", "fa-AF"}}, fa},
      {{{"LANG", "pes_IR"}}, fa},
      {{{"LANG", "prs_AF.UTF-8"}}, fa},
      {{{"LANG", "far"}}, en},
      {{{"LANG", "en_US.UTF-8"}}, en},
      {{{"LANG", "ar_IR.UTF-8"}}, en},
      {{}, en},
      {{{"LANGUAGE", "fa"}}, en},
      {{{"LC_ALL", "  "}, {"LANG", ""}, {"LANGUAGE", "fa"}}, en},
      {{{"LC_ALL", "C"}, {"LANGUAGE", "fa"}}, en},
      {{{"LC_ALL", "POSIX"}, {"LANGUAGE", "fa"}}, en},
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fa"}}, en},
      {{{"LC_ALL", "POSIX.UTF-8"}, {"LANGUAGE", "fa"}}, fa},
      {{{"LC_ALL", "c"}, {"LANGUAGE", "fa"}}, fa},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, fa},
      {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en:fa"}}, en},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ":fa"}}, fa},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "  : fa"}}, fa},
      {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", " : "}}, fa},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "fa_IR.UTF-8"}}, en},
      {{{"LC_ALL", "   "}, {"LANG", "fa_IR.UTF-8"}}, fa},
      {{{"LANG", "_fa"}}, en},
      {{{"LANG", "@fa"}}, en},
      {{{"LANG", "\xff"}, {"LC_MESSAGES", "fa"}}, fa},  // LC_MESSAGES comes first anyway
      {{{"LC_ALL", "\xff"}, {"LANG", "fa"}}, fa},       // not UTF-8: counts as unset
  };
  for (const auto& c : cases) {
    std::string where;
    for (const auto& [k, v] : c.env) where += k + "=" + v + " ";
    EXPECT_EQ(window_title_for_locale(env_of(c.env)), c.title) << where;
  }
}

TEST(BootLanguage, Table) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string lang;
  };
  // The language is the part before "_", "-" or "@", lower-cased, and it passes with two letters
  // or, as in the last but one row, with one two-byte letter. "fil" and " fa" give an empty
  // result. A C in LC_ALL does not end the search: LANG is still asked and yields "fa". Where
  // nothing fits, the answer is an empty string.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"LC_ALL", "C"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{{"LC_ALL", "C"}, {"LANG", "fa_IR.UTF-8"}}, "fa"},
      {{{"LANG", "pt-BR"}}, "pt"},
      {{{"LANG", "sr@latin"}}, "sr"},
      {{{"LANG", "EN"}}, "en"},
      {{{"LANG", "fil_PH"}}, ""},
      {{{"LANG", " fa_IR"}}, ""},
      {{{"LC_MESSAGES", "de_DE"}, {"LANG", "fa"}}, "de"},
      {{{"LANG", "\xc3\x89"}}, "\xc3\xa9"},  // one two-byte letter, lower-cased, passes
      {{{"LANG", "\xff\xfe"}}, ""},
  };
  for (const auto& c : cases) {
    std::string where;
    for (const auto& [k, v] : c.env) where += k + "=" + v + " ";
    EXPECT_EQ(boot_language(env_of(c.env)), c.lang) << where;
  }
}

TEST(QuotedLiteral, Table) {
  struct Case {
    std::string text, literal;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12",
       "\"https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {std::string("\0" "1", 2), "\"\\u{0}1\""},  // not a legacy octal escape
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"</script>", "\"</script>\""},
      {"\u2028\u2029", "\"\\u{2028}\\u{2029}\""},
      {"\u202e", "\"\\u{202e}\""},
      {"fa", "\"fa\""},
      {"\u062F\u0639", "\"\u062F\u0639\""},
      {"\xff", "\"\\u{fffd}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.literal) << c.literal;
}

}  // namespace
}  // namespace zivek
