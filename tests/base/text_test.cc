// UTF-8, White_Space and the OS error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "zbase/os_error.h"
#include "zbase/utf8.h"
#include "zbase/white_space.h"

namespace zbase {
namespace {

struct SequenceCase {
  std::string text;
  std::size_t length;  // of the sequence, or of the maximal ill-formed subpart
  // Since 0 marks an ill-formed row, U+0000 cannot be listed here; the round trip over all code
  // points covers it.
  char32_t cp;         // 0 when not valid
};

TEST(Utf8, SequenceAtTheStart) {
  // The valid rows sit at the edges of the encoding lengths and of the surrogate gap. In the
  // others, length shows where a sequence stops being possible: 0x9F may not follow 0xE0, so that
  // subpart is 1 byte, while E2 82 is a proper start and counts 2.
  const SequenceCase cases[] = {
      {"a", 1, U'a'},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 1, 0},              // a lone continuation byte
      {"\xC0\xAF", 1, 0},          // overlong lead bytes start nothing
      {"\xC1\xBF", 1, 0},
      {"\xE0\x9F\xBF", 1, 0},      // overlong three-byte form
      {"\xED\xA0\x80", 1, 0},      // a surrogate
      {"\xF0\x8F\xBF\xBF", 1, 0},  // overlong four-byte form
      {"\xF4\x90\x80\x80", 1, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 1, 0},
      {"\xFF", 1, 0},
      {"\xE2\x82", 2, 0},          // cut short: the whole start is one subpart
      {"\xE2\x82x", 2, 0},
      {"\xF0\x9F\x98", 3, 0},
      {"\xF0\x9F\x98\t", 3, 0},
      {"\xC3", 1, 0},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Utf8Sequence s = utf8_sequence_at(c.text, 0);
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.valid, c.cp != 0);
    char32_t cp = 0;
    // A return of 0 means that nothing was decoded, so a caller cannot advance by it over
    // ill-formed bytes; the length from utf8_sequence_at is at least 1 in every row.
    EXPECT_EQ(utf8_decode_at(c.text, 0, cp), s.valid ? c.length : 0);
    if (s.valid) {
      EXPECT_EQ(static_cast<std::uint32_t>(cp), static_cast<std::uint32_t>(c.cp));
    }
    // is_utf8 judges the whole text, not just its first sequence, hence the second condition: a
    // valid row with bytes left over would need its own expectation.
    EXPECT_EQ(is_utf8(c.text), s.valid && c.length == c.text.size());
  }
}

TEST(Utf8, EveryCodePointRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string text;
    append_utf8(text, cp);
    const Utf8Sequence s = utf8_sequence_at(text, 0);
    // A surrogate has no UTF-8 form, so append_utf8 writes U+FFFD instead: 0xD800 becomes EF BF
    // BD, which reads back as valid, 3 bytes long, with cp 0xFFFD.
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const auto n = static_cast<std::uint32_t>(cp);
    ASSERT_TRUE(s.valid) << n;
    ASSERT_EQ(s.length, text.size()) << n;
    ASSERT_EQ(static_cast<std::uint32_t>(s.cp), surrogate ? 0xFFFDu : n);
  }
  std::string above;
  // The first value past the last code point is replaced in the same way.
  append_utf8(above, 0x110000);
  EXPECT_EQ(above, utf8_replacement);
}

TEST(Utf8, LossyReplacesEachStrayByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\xC3\xA9z", "a\xC3\xA9z"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // byte by byte, unlike a maximal-subpart decoder
      {"x\xED\xA0\x80y", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << testing::PrintToString(in);
    // Whatever the input, the result must be well-formed, since callers may pass it on as UTF-8.
    EXPECT_TRUE(is_utf8(utf8_lossy(in)));
  }
}

TEST(WhiteSpace, Trim) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\r\v\f", ""},
      {" a b ", "a b"},
      {" \t\u3000 x y\u00a0\n", "x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},     // no-break space, ideographic space
      {"\u200b", "\u200b"},                // zero-width space is not white space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // nor is it trimmed before other text
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_ws(text), trimmed) << text;
}

TEST(WhiteSpace, TheWholeProperty) {
  const char32_t listed[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
                             0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                             0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::size_t found = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool expected = std::find(std::begin(listed), std::end(listed), cp) != std::end(listed);
    // ASSERT stops at the first wrong code point; EXPECT could report over a million.
    ASSERT_EQ(is_unicode_white_space(cp), expected) << static_cast<std::uint32_t>(cp);
    found += expected;
  }
  // Each code point has already matched the list, so this count guards the list itself: a
  // duplicate entry would leave found below its size.
  EXPECT_EQ(found, std::size(listed));
}

TEST(OsError, Text) {
  // os_error_text adds the number to the system's message, while os_error_message gives the
  // message alone.
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_message(EACCES), "Permission denied");
}

}  // namespace
}  // namespace zbase
