// Percent-encoding as the URL Standard defines it: the encode sets and UTF-8 percent-encoding.
// Pure functions, any thread.
#pragma once
#include <string>
#include <string_view>

namespace zbase {

// Each set contains the previous one it is built on (see the comments), so a byte in a narrower set is
// also encoded by every wider one.
enum class EncodeSet : unsigned char {
  C0Control,     // C0 controls and every byte above 0x7E
  Fragment,      // C0Control + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ^ ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] ^ |
  Component,     // Userinfo + $ % & + ,
  Unreserved,    // Component + ! ' ( ) *: every byte but RFC 3986's unreserved characters
};

// True when `byte` is percent-encoded in `set`.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` to `out`, each byte of the set written as "%XX" (upper-case hex). The input is taken as
// UTF-8: a code point outside ASCII is encoded byte by byte, as UTF-8 percent-encoding does.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
std::string percent_encode(std::string_view input, EncodeSet set);
// The same for one byte.
void percent_encode_byte(std::string& out, unsigned char byte, EncodeSet set);

// Percent-decoding: "%" with two hex digits becomes that byte; every other byte is copied.
void percent_decode_append(std::string& out, std::string_view input);
std::string percent_decode(std::string_view input);

}  // namespace zbase
