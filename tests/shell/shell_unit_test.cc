// The shell's pure parts: the argument reader, one answer per call.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fstream>
#include <sstream>

#include "embedded/zshell_test_probe_html.h"
#include "envelope.h"
#include "shell_state.h"

namespace zshell {
namespace {

// Answers in the order the sink received them: true with JSON text for a resolve, false with the
// error text for a reject. It has no lock, so a test that answers from several threads must bring
// its own.
struct Answers {
  std::vector<std::pair<bool, std::string>> got;
};

// The sink keeps a reference to answers, so declare answers before the call: a call dropped
// unanswered still writes its rejection there while it is being destroyed.
std::shared_ptr<Call> make_call(Json args, Answers& answers, std::string command = "cmd") {
  auto state = std::make_shared<detail::CallState>();
  state->command = std::move(command);
  state->payload.json = std::move(args);
  state->sink = [&answers](bool ok, std::string text) { answers.got.emplace_back(ok, std::move(text)); };
  return std::make_shared<Call>(state);
}

TEST(AssetTable, ExactKeyGivesTheDecompressedBytes) {
  const AssetTable table({Asset{"/probe.html", test::probe_html}, Asset{"/broken", "not brotli"}});
  std::ifstream file(ZSHELL_PROBE_SOURCE, std::ios::binary);
  std::stringstream plain;
  plain << file.rdbuf();
  // An unreadable source file would leave plain empty, so stop here before comparing against
  // nothing.
  ASSERT_FALSE(plain.str().empty());
  EXPECT_EQ(table.get("/probe.html"), plain.str());
  // Keys match whole: other case, a missing slash or an added query all miss. "/broken" is in the
  // table, but its bytes do not decompress, so it also gives no value.
  for (const char* key : {"/PROBE.html", "/probe.htm", "probe.html", "/probe.html?x=1", "", "/broken"}) {
    EXPECT_FALSE(table.get(key)) << key;
  }
}

TEST(Call, ArgumentReader) {
  Answers answers;
  // The parser stores 5 as unsigned, -3 as signed and 2.0 as floating point, so the integer reads
  // below cross all three storage kinds.
  auto call = make_call(Json::parse(R"({"s":"t","b":true,"i":-3,"u":5,"f":1.5,"w":2.0,"n":null,"big":1e30})"), answers);
  EXPECT_EQ(call->arg<std::string>("s").value(), "t");
  EXPECT_EQ(call->arg<bool>("b").value(), true);
  EXPECT_EQ(call->arg<std::int64_t>("i").value(), -3);
  EXPECT_EQ(call->arg<std::uint64_t>("u").value(), 5u);
  EXPECT_EQ(call->arg<std::uint64_t>("w").value(), 2u);  // a whole number written with a fraction of zero
  EXPECT_FLOAT_EQ(call->arg<float>("f").value(), 1.5f);
  EXPECT_DOUBLE_EQ(call->arg<double>("u").value(), 5.0);
  // The outer value says that reading succeeded, the inner one is empty: null and absent are alike
  // here, and neither is an error.
  EXPECT_FALSE(call->optional_arg<std::string>("n").value());
  EXPECT_FALSE(call->optional_arg<std::string>("absent").value());

  struct Bad {
    const char* key;
    std::string problem;
  };
  EXPECT_EQ(call->arg<std::string>("absent").error(), argument_error_text("cmd", "absent", "is missing"));
  EXPECT_EQ(call->arg<std::string>("n").error(), argument_error_text("cmd", "n", "is missing"));
  EXPECT_EQ(call->arg<std::string>("b").error(), argument_error_text("cmd", "b", "must be text"));
  // A text read in place: a view of the call's own arguments, with the same errors as a copied text.
  EXPECT_EQ(call->arg<std::string_view>("s").value().data(),
            call->payload().json.at("s").get_ref<const std::string&>().data());
  EXPECT_EQ(call->arg<std::string_view>("b").error(), argument_error_text("cmd", "b", "must be text"));
  EXPECT_EQ(call->arg<std::string_view>("n").error(), argument_error_text("cmd", "n", "is missing"));
  EXPECT_EQ(call->arg<float>("s").error(), argument_error_text("cmd", "s", "must be a number"));
  EXPECT_EQ(call->arg<std::uint64_t>("i").error(), argument_error_text("cmd", "i", "must be a whole number from 0"));
  // 1.5 is refused where 2.0 passed above: the fraction decides, not the floating-point storage.
  EXPECT_EQ(call->arg<std::uint64_t>("f").error(), argument_error_text("cmd", "f", "must be a whole number from 0"));
  // 1e30 is whole but far above the signed 64-bit maximum, about 9.2e18, so it must be refused
  // before any conversion.
  EXPECT_EQ(call->arg<std::int64_t>("big").error(), argument_error_text("cmd", "big", "must be a whole number"));
  // Optional excuses only a missing or null argument; a wrong type is still an error.
  EXPECT_EQ(call->optional_arg<bool>("s").error(), argument_error_text("cmd", "s", "must be true or false"));
  // A failed read only returns its error; answering the call is left to the command.
  EXPECT_TRUE(answers.got.empty());
}

TEST(Call, RawBodyAndNonObjectArgumentsAreArgumentErrors) {
  Answers answers;
  auto raw_state = std::make_shared<detail::CallState>();
  raw_state->command = "zivek_update_chunk";
  raw_state->payload.raw = true;
  raw_state->payload.bytes = "xyz";
  Call raw(raw_state);
  EXPECT_NE(raw.arg<std::string>("data").error().find("raw byte body"), std::string::npos);
  auto list = make_call(Json::array({1, 2}), answers);
  EXPECT_NE(list->arg<std::string>("data").error().find("not a JSON object"), std::string::npos);
}

TEST(Call, AnsweredExactlyOnceEvenFromManyThreads) {
  Answers answers;
  std::mutex mutex;
  auto state = std::make_shared<detail::CallState>();
  state->command = "cmd";
  // Takes the lock so that a surplus answer would be counted below instead of racing on the
  // vector.
  state->sink = [&](bool ok, std::string text) {
    std::lock_guard lock(mutex);
    answers.got.emplace_back(ok, std::move(text));
  };
  auto call = std::make_shared<Call>(state);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([call, i] {
      // Odd threads resolve and even ones reject, so both kinds compete. Which one wins is open,
      // hence only the count is checked.
      if (i % 2) {
        call->resolve(i);
      } else {
        call->reject("no");
      }
    });
  }
  for (auto& t : threads) t.join();
  // The joined threads have given up their copies, so this drops the last reference and the
  // destructor runs before the count.
  call.reset();  // the destructor must not answer a second time
  ASSERT_EQ(answers.got.size(), 1u);
}

TEST(Call, DroppedUnansweredIsRejected) {
  Answers answers;
  // The temporary pointer is the only owner, so reset destroys the call at once and the rejection
  // is already recorded on the next line.
  make_call(Json::object(), answers, "zivek_window_ctl").reset();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_FALSE(answers.got[0].first);
  EXPECT_EQ(answers.got[0].second, "command zivek_window_ctl ended without an answer");
}

TEST(Call, ResolveSendsJsonText) {
  Answers answers;
  auto call = make_call(Json::object(), answers);
  call->resolve(Json{{"a", "\xff"}});  // invalid UTF-8 is replaced, never thrown on
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_TRUE(answers.got[0].first);
  // The single bad byte comes back as U+FFFD, which is three bytes in UTF-8.
  EXPECT_EQ(Json::parse(answers.got[0].second)["a"], "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zshell
