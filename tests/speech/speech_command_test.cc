// The speech commands against a recording stand-in for spd-say placed first on the search path.
#include "speech.h"

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zshell/gobject.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// The PATH this process was started with, kept for the run against the real spd-say.
const std::string original_path = [] {
  const char* p = std::getenv("PATH");
  return std::string(p ? p : "");
}();

// Children of this process that still exist (running or zombie), as "pid state".
std::vector<std::string> children() {
  std::vector<std::string> out;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) out.push_back(std::string(e->d_name) + " " + state);
  }
  closedir(proc);
  return out;
}

// Runs the default main context (where the child watches live) until no child is left, for up to 20 s.
bool settle() {
  for (int i = 0; i < 2000; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (children().empty()) return true;
    g_usleep(10 * 1000);
  }
  return false;
}

class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivek-speech-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
    fs::create_symlink("/usr/bin/which", bin_ / "which");
    log_ = dir_ / "calls.log";
    setenv("ZIVEK_SPD_SAY_LOG", log_.c_str(), 1);
    unsetenv("ZIVEK_SPD_SAY_HOLD");
    unsetenv("ZIVEK_SPD_SAY_EXIT");
    install_spd_say();
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(settle()) << "speech processes left behind";
    setenv("PATH", original_path.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void install_spd_say() { fs::copy_file(ZIVEK_SPD_SAY_STAND_IN, bin_ / "spd-say", fs::copy_options::overwrite_existing); }
  void remove_spd_say() { fs::remove(bin_ / "spd-say"); }

  // Every recorded spd-say call, in order, after all of them have ended.
  std::vector<Args> calls() {
    EXPECT_TRUE(settle());
    std::vector<Args> out;
    std::ifstream in(log_, std::ios::binary);
    std::string size;
    while (std::getline(in, size)) {
      std::string payload(std::stoul(size), '\0');
      in.read(payload.data(), static_cast<std::streamsize>(payload.size()));
      Args args;
      if (!payload.empty()) {
        std::size_t start = 0;
        for (std::size_t nul; (nul = payload.find('\0', start)) != std::string::npos; start = nul + 1)
          args.push_back(payload.substr(start, nul - start));
        args.push_back(payload.substr(start));
      }
      out.push_back(args);
    }
    return out;
  }

  fs::path dir_, bin_, log_;
};

const Args stop_call{"-C"};

TEST_F(SpeechCommands, SpeakStopsThenSpeaksWithArguments) {
  struct Row {
    std::string text;
    std::optional<std::string> lang;
    float rate;
    Args speak;
  } rows[] = {
      {"salam", std::string("fa-IR"), 1.2f, {"-r", "20", "-l", "fa", "--", "salam"}},
      {"salam", std::nullopt, 1.2f, {"-r", "20", "--", "salam"}},
      {"hello", std::string("en_US"), 1.0f, {"-r", "0", "-l", "en", "--", "hello"}},
      {"hello", std::string(""), 1.0f, {"-r", "0", "-l", "", "--", "hello"}},
      {"hello", std::string("-fa"), 1.0f, {"-r", "0", "-l", "", "--", "hello"}},
      {"hello", std::string("_fa"), 0.0f, {"-r", "-90", "-l", "", "--", "hello"}},
      {"  both ends  ", std::nullopt, 7.0f, {"-r", "100", "--", "  both ends  "}},
      {"x", std::nullopt, -5.0f, {"-r", "-90", "--", "x"}},
      {"x", std::nullopt, 0.125f, {"-r", "-88", "--", "x"}},
      // Texts that look like options reach spd-say as the text.
      {"-C", std::nullopt, 1.0f, {"-r", "0", "--", "-C"}},
      {"--help", std::string("fa"), 1.0f, {"-r", "0", "-l", "fa", "--", "--help"}},
      {"-w -e", std::nullopt, 1.0f, {"-r", "0", "--", "-w -e"}},
  };
  for (const auto& r : rows) {
    fs::remove(log_);
    const auto status = zivek::tts_speak(r.text, r.lang, r.rate);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(calls(), (std::vector<Args>{stop_call, r.speak})) << r.text;
  }
}

TEST_F(SpeechCommands, BlankTextRunsNothing) {
  using namespace std::string_literals;
  for (std::string text : {""s, "   "s, " \n\t\r "s, "\xC2\xA0\xE3\x80\x80\xE2\x80\xA9"s,
                           // NUL characters are dropped first: what is left is blank.
                           "\0"s, "\0 \0\n\0"s, std::string(1000, '\0')}) {
    const auto status = zivek::tts_speak(text, std::string("fa"), 1.0f);
    EXPECT_TRUE(status.has_value());
    EXPECT_TRUE(calls().empty()) << "text of " << text.size() << " bytes";
  }
  // Blank within the first 400 characters, words after them: still nothing to say.
  EXPECT_TRUE(zivek::tts_speak(std::string(400, ' ') + "late words", std::nullopt, 1.0f).has_value());
  EXPECT_TRUE(calls().empty());
}

// An argument vector ends a text at its first NUL: spd-say would get "a" for "a\0b", and nothing for a
// text that starts with one. NUL characters are dropped and do not count towards the 400.
TEST_F(SpeechCommands, NulCharactersAreDroppedBeforeTheCut) {
  using namespace std::string_literals;
  const std::string nuls(1000, '\0');
  const struct Row {
    std::string text, spoken;
  } rows[] = {
      {"a\0b"s, "ab"},
      {"\0hello"s, "hello"},
      {"hello\0"s, "hello"},
      {" \0 x \0"s, "  x "},
      {"\xD8\xB3\0\xD8\xA7"s, "\xD8\xB3\xD8\xA7"},
      {nuls + "late", "late"},
      {std::string(399, 'a') + nuls + "bc", std::string(399, 'a') + "b"},
  };
  for (const auto& r : rows) {
    fs::remove(log_);
    ASSERT_TRUE(zivek::tts_speak(r.text, std::nullopt, 1.0f).has_value());
    EXPECT_EQ(calls(), (std::vector<Args>{stop_call, {"-r", "0", "--", r.spoken}})) << r.spoken;
  }
}

TEST_F(SpeechCommands, LongTextsAreCutToFourHundredCharacters) {
  std::string big(1 << 20, 'a');
  big.replace(0, 3, "abc");
  ASSERT_TRUE(zivek::tts_speak(big, std::nullopt, 1.0f).has_value());
  auto got = calls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].back(), big.substr(0, 400));

  fs::remove(log_);
  std::string four;
  for (int i = 0; i < 400; ++i) four += "\xF0\x9F\x8C\xB9";
  ASSERT_TRUE(zivek::tts_speak(four + "\xF0\x9F\x8C\xB9", std::nullopt, 1.0f).has_value());
  got = calls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].back().size(), 1600u);
  EXPECT_EQ(got[1].back(), four);
}

TEST_F(SpeechCommands, WithoutSpdSay) {
  remove_spd_say();
  const auto status = zivek::tts_speak("hello", std::nullopt, 1.0f);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "no tts backend");
  const auto blank = zivek::tts_speak("  ", std::nullopt, 1.0f);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "no tts backend");
  EXPECT_FALSE(zivek::spd_say_available().has_value());
  zivek::tts_stop();
  EXPECT_TRUE(calls().empty());

  // Without `which` on the search path the probe cannot start: not found either.
  fs::remove(bin_ / "which");
  install_spd_say();
  EXPECT_FALSE(zivek::spd_say_available().has_value());
  EXPECT_FALSE(zivek::tts_speak("hello", std::nullopt, 1.0f).has_value());
}

TEST_F(SpeechCommands, StopRunsOnlyTheStopRequestAndSeesNewInstalls) {
  zivek::tts_stop();
  EXPECT_EQ(calls(), (std::vector<Args>{stop_call}));
  // A failing stop request is ignored: speech goes on.
  fs::remove(log_);
  setenv("ZIVEK_SPD_SAY_EXIT", "3", 1);
  zivek::tts_stop();
  EXPECT_TRUE(zivek::tts_speak("after", std::nullopt, 1.0f).has_value());
  EXPECT_EQ(calls(), (std::vector<Args>{stop_call, stop_call, {"-r", "0", "--", "after"}}));
  unsetenv("ZIVEK_SPD_SAY_EXIT");

  fs::remove(log_);
  remove_spd_say();
  zivek::tts_stop();
  EXPECT_TRUE(calls().empty());
  install_spd_say();
  zivek::tts_stop();
  EXPECT_EQ(calls(), (std::vector<Args>{stop_call}));
}

TEST_F(SpeechCommands, AvailabilityIsProbedOnceForTheProcess) {
  EXPECT_TRUE(zivek::spd_say_available().has_value());
  EXPECT_EQ(*zivek::spd_say_available(), "spd-say");
  EXPECT_TRUE(zivek::tts_available());
  remove_spd_say();
  EXPECT_FALSE(zivek::spd_say_available().has_value());
  EXPECT_TRUE(zivek::tts_available());  // the first answer stays
  EXPECT_TRUE(calls().empty());         // the probe never runs spd-say itself
}

TEST_F(SpeechCommands, SpeakingIsNotWaitedForAndIsReaped) {
  const fs::path hold = dir_ / "hold";
  std::ofstream(hold).put('x');
  setenv("ZIVEK_SPD_SAY_HOLD", hold.c_str(), 1);
  ASSERT_TRUE(zivek::tts_speak("first", std::nullopt, 1.0f).has_value());
  ASSERT_TRUE(zivek::tts_speak("second", std::nullopt, 1.0f).has_value());
  // Both speakers are still running: tts_speak answered without waiting for them.
  EXPECT_EQ(children().size(), 2u);
  fs::remove(hold);
  const auto got = calls();  // settles: every finished speaker is reaped by its child watch
  EXPECT_EQ(got.size(), 4u);
  EXPECT_TRUE(children().empty());
}

TEST_F(SpeechCommands, SpeakerThatCannotStartGivesTheSystemError) {
  // `which` says yes, but there is no spd-say to start.
  remove_spd_say();
  fs::remove(bin_ / "which");
  {
    std::ofstream w(bin_ / "which");
    w << "#!/bin/sh\nexit 0\n";
  }
  fs::permissions(bin_ / "which", fs::perms::owner_all);
  const auto status = zivek::tts_speak("hello", std::nullopt, 1.0f);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), std::string(g_strerror(ENOENT)) + " (os error 2)");
}

TEST(SpeechRateValue, MatchesTheCommand) {
  EXPECT_EQ(zivek::tts_rate_value(1.5f), 50);
  EXPECT_EQ(zivek::tts_rate_value(0.1f), -90);
}

// One run against Debian's spd-say where it is installed; speech-dispatcher decides what is heard.
TEST(RealSpdSay, SpeaksAndStops) {
  {
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", original_path.c_str(), 1);
    if (!zshell::OwnedText(g_find_program_in_path("spd-say"))) {
      setenv("PATH", saved.c_str(), 1);
      GTEST_SKIP() << "spd-say is not installed";
    }
  }
  ASSERT_TRUE(zivek::spd_say_available().has_value());
  const auto status = zivek::tts_speak("-zivek speech test", std::string("en-US"), 1.0f);
  EXPECT_TRUE(status.has_value()) << status.error();
  zivek::tts_stop();
  EXPECT_TRUE(settle());
}

}  // namespace
