// The percent-encode sets and percent-decoding.
#include <gtest/gtest.h>

#include <string>

#include "zbase/percent_encode.h"

namespace {

using zbase::EncodeSet;

TEST(PercentEncode, EachSetEncodesExactlyItsBytes) {
  // For each set: the printable ASCII bytes it encodes (every set also encodes C0 controls and bytes
  // above 0x7E).
  struct Case {
    EncodeSet set;
    const char* printable;
  } cases[] = {
      {EncodeSet::C0Control, ""},
      {EncodeSet::Fragment, " \"<>`"},
      {EncodeSet::Query, " \"#<>"},
      {EncodeSet::SpecialQuery, " \"#'<>"},
      {EncodeSet::Path, " \"#<>?^`{}"},
      {EncodeSet::Userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::Component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {EncodeSet::Unreserved, " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}"},
  };
  for (const Case& c : cases) {
    std::string encoded;
    // Bytes are tried in ascending order, so each expected string must list its bytes in ASCII
    // order: in Path, '?' (0x3F) comes before '^' (0x5E). The comparison fails on a missing byte
    // as well as on an extra one.
    for (int b = 0x20; b <= 0x7E; ++b)
      if (zbase::in_encode_set(static_cast<unsigned char>(b), c.set)) encoded.push_back(static_cast<char>(b));
    EXPECT_EQ(encoded, c.printable) << static_cast<int>(c.set);
    for (int b : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) EXPECT_TRUE(zbase::in_encode_set(static_cast<unsigned char>(b), c.set));
  }
}

TEST(PercentEncode, EncodesUtf8ByteByByteInUpperCaseHex) {
  EXPECT_EQ(zbase::percent_encode("a b\xE2\x82\xAC/?", EncodeSet::Component), "a%20b%E2%82%AC%2F%3F");
  EXPECT_EQ(zbase::percent_encode("a b/?", EncodeSet::Path), "a%20b/%3F");
  EXPECT_EQ(zbase::percent_encode("", EncodeSet::Component), "");
  // The explicit length keeps the leading NUL; built from the bare literal, the string would be
  // empty.
  EXPECT_EQ(zbase::percent_encode(std::string("\0x", 2), EncodeSet::C0Control), "%00x");
}

TEST(PercentDecode, DecodesOnlyWellFormedTriplets) {
  struct Case {
    const char* in;
    // A std::string, so that the result expected for "%00" can hold one NUL byte.
    std::string out;
  } cases[] = {
      {"%41%7a", "Az"},   {"%", "%"},         {"%4", "%4"},       {"%zz", "%zz"},
      {"%%41", "%A"},     {"a%2", "a%2"},     {"%4g1", "%4g1"},   {"%E2%82%AC", "\xE2\x82\xAC"},
      {"100%", "100%"},   {"%25", "%"},       {"%2525", "%25"},   {"%00", std::string("\0", 1)},
  };
  // Decoding is a single pass: "%2525" gives "%25", which is not decoded again. In "%%41" the
  // first '%' has no two hex digits after it and stays, and the next one still starts a triplet,
  // giving "%A".
  for (const Case& c : cases) EXPECT_EQ(zbase::percent_decode(c.in), c.out) << c.in;
}

}  // namespace
