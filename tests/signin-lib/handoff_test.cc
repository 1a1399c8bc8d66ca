// The hand-off address and its parts.
#include <gtest/gtest.h>

#include "zivek/build_config.h"
#include "zsignin/signin.h"

namespace zsignin {
namespace {

// Encoding goes byte by byte with uppercase hex digits, so é, two bytes in UTF-8, becomes %C3%A9.
// The last row passes its length, because a plain literal would end at the zero byte.
TEST(HandOff, PercentEncodesEveryByteOutsideTheUnreservedSet) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"", ""},
      {" ", "%20"},
      {"/app/referral?standalone=1&sv=1.1.0.12", "%2Fapp%2Freferral%3Fstandalone%3D1%26sv%3D1.1.0.12"},
      {"\xC3\xA9", "%C3%A9"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"AZaz09", "AZaz09"},
      {"+/=", "%2B%2F%3D"},
      {"!*'()%", "%21%2A%27%28%29%25"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_component(c.text), c.encoded) << c.text;
}

TEST(HandOff, StartPathOfAnAddress) {
  struct Case {
    std::string address, path;
  } cases[] = {
      {"https://host/app/referral?standalone=1&sv=1.1.0.12", "/app/referral?standalone=1&sv=1.1.0.12"},
      {"https://host", "/"},
      {"https://host/", "/"},
      {"https://host?tab=2", "/?tab=2"},
      {"https://host?next=/a/b", "/?next=/a/b"},
      {"https://host#top", "/#top"},
      {"https://host:8443/x", "/x"},
      {"https://host//a//b", "/a//b"},
      {"https://host///", "/"},
      {"  \thttps://host/app/x?q=1 \n", "/app/x?q=1"},
      {"\xC2\xA0https://host/app\xE3\x80\x80", "/app"},
      {"/app/x", "/app/x"},
      {"app/x", "/x"},
      {"", "/"},
      {"   ", "/"},
      {"/a?u=https://x/y", "/y"},
      {"https://host/p\xC3\xA9", "/p\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(start_path(c.address), c.path) << c.address;
}

// Ticket and path are both encoded, so an & or = inside the path stays part of next and does not
// start a parameter of its own.
TEST(HandOff, Address) {
  const std::string origin(zivek::build::app_origin);
  EXPECT_EQ(session_handoff_url("tkt-0000000000000001-abcdef", "/app/referral?standalone=1&sv=1.1.0.12"),
            origin + "/api/sso/session?ticket=tkt-0000000000000001-abcdef"
                     "&next=%2Fapp%2Freferral%3Fstandalone%3D1%26sv%3D1.1.0.12");
  EXPECT_EQ(session_handoff_url("ab+cd/ef=gh", "/p\xC3\xA9"),
            origin + "/api/sso/session?ticket=ab%2Bcd%2Fef%3Dgh&next=%2Fp%C3%A9");
  EXPECT_EQ(session_handoff_url("t", start_path("https://host?next=/a/b")),
            origin + "/api/sso/session?ticket=t&next=%2F%3Fnext%3D%2Fa%2Fb");
}

}  // namespace
}  // namespace zsignin
