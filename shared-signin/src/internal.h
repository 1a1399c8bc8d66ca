// Helpers of the sign-in library that its tests reach but its callers do not need.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zbase/fd.h"
#include "zsignin/signin.h"

namespace zsignin::detail {

// Milliseconds of a real-time clock reading (seconds and nanoseconds since the epoch), 0 before it.
std::int64_t millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds);

// The sign-in directory's name for the bytes of HOME: "zivek-signin-" and 8 lower-case hex digits.
std::string signin_dir_name(std::string_view home);

// Makes dir and its missing parents, mode 0777 before the umask: 0, or the system error number. An
// existing directory is fine.
int make_dirs(const std::filesystem::path& dir);

// Opens dir (the current directory when empty) as our own sign-in directory, for the *at calls of the
// lock and the stamp; with tighten its mode becomes 0700 first. The error is a text for humans.
zbase::Result<zbase::Fd, std::string> open_signin_dir(const std::filesystem::path& dir, bool tighten);

// Whether value may go out as an HTTP header value: no control character other than tab, no 127.
bool header_value_ok(std::string_view value);

// The largest reply body the client reads; a longer one is a bad response.
inline constexpr std::size_t max_body_bytes = 1024 * 1024;

// A 2xx reply body as JSON (any JSON value), or BadResponse.
zbase::Result<nlohmann::json, NetError> parse_reply_body(std::string_view body);

// The ticket mint's reply: an object whose "ticket" is a string of at least 16 bytes.
zbase::Result<std::string, NetError> ticket_from_reply(const nlohmann::json& reply);

// The client-session reply: "user"."id" (a non-empty string), "token" and "refreshToken" (strings).
zbase::Result<ClientSession, NetError> session_from_reply(const nlohmann::json& reply);

// The temporary name of a stamp writer's attempt: ".signed-out-at." and the process id, and from the
// second attempt on a random suffix as well.
std::string stamp_temp_name(int attempt);

// What signin_warm_up starts: the process's Secret Service session, and the HTTPS client's start
// (curl, OpenSSL and the trust store). Each blocks for at most about store_reply_bound.
void vault_warm_up();
void http_warm_up();

// The session bus address from the values of DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR (either may
// be null): see session_bus_address.
std::optional<std::string> bus_address_from(const char* env_address, const char* runtime_dir, uid_t uid);

}  // namespace zsignin::detail
