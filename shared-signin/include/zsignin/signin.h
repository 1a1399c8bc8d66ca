// The shared sign-in of the platform's desktop apps: the shared record in the Secret Service, the
// per-user sign-in directory with its device lock and sign-out stamp, the HTTPS exchanges with the
// platform, the hand-off address, and sign-out everywhere.
//
// Every call may be made from any thread unless its comment says otherwise; calls that talk to the
// Secret Service, the file system or the network block the calling thread. Nothing here logs, and no
// token, ticket or secret ever appears in an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zbase/result.h"

namespace zsignin {

// ---------------------------------------------------------------------------------------------------
// Shared record and secret store
// ---------------------------------------------------------------------------------------------------

// The sign-in that the platform's desktop apps share. Only shared_record_new and
// parse_shared_record make one, so a record always satisfies the rules below.
struct SharedRecord {
  std::uint8_t v = 1;          // format version, always 1
  std::string user_id;         // 1..64 bytes of [A-Za-z0-9_-]
  std::string refresh_token;   // 16..4096 bytes passing token_chars_ok
  std::int64_t updated_at = 0; // milliseconds since the Unix epoch when the record was made
  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// Names of the secret-store entry: service "ir.zivek.desktop.signin", account "shared".
struct VaultNames {
  std::string service;
  std::string account;
};

// The fixed names of the shared record's entry.
VaultNames vault_names();

// Milliseconds since the Unix epoch on the real-time clock (rounded down); 0 before the epoch.
std::int64_t now_millis();

// Whether every byte is an ASCII letter or digit or one of "+-./=_~" (true for empty text).
bool token_chars_ok(std::string_view text);

// A new record (v 1, updated_at now_millis) holding copies of both texts, or nothing when the user id
// or the refresh token breaks its rule.
std::optional<SharedRecord> shared_record_new(std::string_view user_id, std::string_view refresh_token);

// The record's stored text: {"v":1,"user_id":"…","refresh_token":"…","updated_at":N}.
std::string shared_record_to_json(const SharedRecord& record);

// Reads a stored text strictly (object form in any member order, unknown members skipped, or the
// array form [v, user_id, refresh_token(, updated_at)]); nothing when the text is not a valid record.
// Pure.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

// A failure of the Secret Service (unreachable, bus failure, a secret that is not UTF-8). The text
// describes it for humans; it never holds a secret.
struct StoreError {
  std::string text;
};

// Reading found no item, or an item whose text is not a valid record.
struct NoRecord {
  friend bool operator==(NoRecord, NoRecord) { return true; }
};

// How long one secret-store operation may take when nobody has to answer a prompt. A healthy keyring
// answers within milliseconds, one that D-Bus activation starts within about a second; D-Bus's own
// 25 s per call would keep windows, pages and the device lock waiting on a daemon that is stopped.
// Past it the store counts as unreachable.
inline constexpr std::chrono::milliseconds store_reply_bound{5000};

// How long a person at the screen is given to answer the keyring's unlock prompt (the start decision
// and the page commands; the command-line flags never prompt). Enough to notice the prompt and type a
// passphrase; past it nobody is answering, the prompt is dismissed and the store counts as
// unreachable, so the window still opens with the page's own sign-in.
inline constexpr std::chrono::milliseconds person_unlock_wait{30000};

// The session bus's address as the library finds it: DBUS_SESSION_BUS_ADDRESS when set (nothing when
// it holds an "autolaunch:" entry, which would start a bus, or is "disabled:"), else the socket "bus" of this user in
// XDG_RUNTIME_DIR; nothing when there is none. Without one, every store operation is a StoreError at
// once: the library never lets a bus (or a keyring daemon on it) be started for it.
std::optional<std::string> session_bus_address();

// Makes the entry usable by the operations that follow without any prompt: reaches the Secret Service
// and, when the entry's items (with for_write and no item yet: the default collection) are locked,
// asks for them to be unlocked, waiting up to unlock_wait for the person to answer the prompt. With
// an unlock_wait of 0 nothing prompts and a locked store is a StoreError. Call it before taking the
// device lock, which must never be held while waiting for a person.
zbase::Status<StoreError> vault_unlock(const VaultNames& names, std::chrono::milliseconds unlock_wait, bool for_write);

// A handle on the secret-store entry, bound to one Secret Service connection. Opening it does not
// touch the item. Move-only; use it on one thread at a time.
class VaultEntry {
 public:
  VaultEntry(VaultEntry&&) noexcept;
  VaultEntry& operator=(VaultEntry&&) noexcept;
  ~VaultEntry();

  // The item's secret as text; NoRecord when there is no item. A secret that is not valid UTF-8 is
  // a StoreError.
  std::variant<std::string, NoRecord, StoreError> read_secret();
  // Sets the item's secret to text, creating the item in the default collection when missing.
  zbase::Status<StoreError> set_secret(std::string_view text);
  // Deletes the item; a missing item is success.
  zbase::Status<StoreError> delete_item();

 private:
  struct Impl;
  explicit VaultEntry(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend zbase::Result<VaultEntry, StoreError> vault_entry(const VaultNames& names);
};

// Opens a handle on the entry over the process's Secret Service session (opened when there is none,
// or when the daemon behind it went away); the caller owns it. The operations of the handle, and the
// three below, never prompt: a locked item or collection is a StoreError. Each is bounded by
// store_reply_bound.
zbase::Result<VaultEntry, StoreError> vault_entry(const VaultNames& names);

// Stores text as the entry's secret (replacing it, creating the item when missing).
zbase::Status<StoreError> vault_store(const VaultNames& names, std::string_view text);

// Deletes the entry; a missing item is success.
zbase::Status<StoreError> vault_delete(const VaultNames& names);

// The stored record: a valid SharedRecord, NoRecord (no item, or a text that is not a valid record,
// which is left as it is), or a StoreError. Asks the Secret Service every time.
std::variant<SharedRecord, NoRecord, StoreError> read_shared_record(const VaultNames& names);

// ---------------------------------------------------------------------------------------------------
// Sign-in directory, device lock and sign-out stamp
// ---------------------------------------------------------------------------------------------------

// The sign-in directory, worked out from the environment at every call: ZIVEK_SIGNIN_DIR when set and
// not empty, else XDG_RUNTIME_DIR (or the temporary directory) joined with "zivek-signin-" and the
// 8-digit hash of HOME. Creates nothing.
std::filesystem::path signin_dir();

// Why a lock was not taken. Callers report both kinds as "busy".
struct LockError {
  enum class Kind : std::uint8_t { Busy, Io };
  Kind kind = Kind::Busy;
  std::string text;  // the system's description for Io; empty for Busy
};

// A held device lock. Move-only; destroying it releases the lock, so every path out of the holder's
// work releases it. Not for sharing between threads.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  ~DeviceLock();

  // The lock file: the sign-in directory joined with "device.lock".
  const std::filesystem::path& path() const { return path_; }
  // Whether this holder still has to remove the lock file.
  bool armed() const { return armed_; }

 private:
  struct Hold;  // the lock file as created, its flock and the thread that keeps it fresh
  DeviceLock(std::filesystem::path path, int dir_fd, std::unique_ptr<Hold> hold);
  void release() noexcept;
  std::filesystem::path path_;
  int dir_fd_ = -1;  // the sign-in directory, so release removes the file in the directory it locked
  bool armed_ = false;
  std::unique_ptr<Hold> hold_;
  friend zbase::Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path&,
                                                                  std::chrono::milliseconds);
  friend void release_device_lock(DeviceLock&);
};

// Takes the device lock in dir: creates dir (mode 0777 before the umask, then 0700) when needed,
// refuses a dir that is a link, not a directory or owned by another user (Io), then creates
// "device.lock" exclusively, retrying every 40 ms until wait has passed (Busy). A lock file more than
// 20 s old is stale and taken over, unless a live holder of this library still holds it. While held,
// the lock file's modification time is kept fresh by a thread of the lock's own, so a long hold is
// never judged stale; release removes the file only if it is still the one this holder created.
// Blocks for at most about wait + 40 ms.
zbase::Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds wait);

// Removes the lock file once; later calls and the destructor do nothing.
void release_device_lock(DeviceLock& lock);

// The sign-out stamp "signed-out-at" in dir (milliseconds since the epoch); 0 when it is missing,
// unreadable or not a decimal signed 64-bit number.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// The stamp's content: a decimal number with optional sign and Unicode white space around it, else 0.
// Pure.
std::int64_t parse_signed_out_at(std::string_view content);

// Writes a new sign-out stamp in dir that only moves forward: max(now_millis, previous + 1). Creates
// dir when needed; never writes through a link, into a directory of another user or into another
// user's file. Returns the value written, or nothing when writing failed (callers ignore that).
std::optional<std::int64_t> write_signed_out_at(const std::filesystem::path& dir);

// ---------------------------------------------------------------------------------------------------
// HTTPS exchanges with the platform
// ---------------------------------------------------------------------------------------------------

// Why an exchange failed.
enum class NetError : std::uint8_t {
  Refused = 0,      // the reply's status is 401 or 403
  Transport = 1,    // not sent, no reply head in time, or a status other than 2xx, 401, 403
  BadResponse = 2,  // a 2xx body not read in time, too large (over 1 MiB), not JSON or not as expected
};

// The session that the platform hands over for a ticket.
struct ClientSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
};

class SigninHttpClient;

// A reply whose status and headers are in; its body has not been read. Move-only; it must not
// outlive the client that made it.
class HttpReply {
 public:
  HttpReply(HttpReply&&) noexcept;
  HttpReply& operator=(HttpReply&&) noexcept;
  ~HttpReply();  // drops the transfer unread
  long status() const;

 private:
  struct Impl;
  explicit HttpReply(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class SigninHttpClient;
  friend zbase::Result<nlohmann::json, NetError> read_json_response(HttpReply reply);
};

// The HTTPS client of the sign-in exchanges (libcurl, the system's OpenSSL with default certificate
// verification): connect time-out 4 s, reply head within 8 s of the request's start, a 2xx body within
// 8 s of the start of reading it; "user-agent: ZivekDesktop-Signin/0.1.0" and "accept: */*" on every
// request. Move-only; one caller and one thread at a time.
class SigninHttpClient {
 public:
  SigninHttpClient(SigninHttpClient&&) noexcept;
  SigninHttpClient& operator=(SigninHttpClient&&) noexcept;
  ~SigninHttpClient();

  // Where requests go: "https://" and the platform's app host (zivek::build::app_origin).
  std::string origin;

  // POSTs body (compact JSON, keys in byte order) to origin + path with "content-type:
  // application/json" and the extra headers (lower-case names; values are never logged), and waits
  // for the reply's status and headers. A header value with a control character other than tab, or
  // byte 127, fails with Transport before anything is sent.
  zbase::Result<HttpReply, NetError> post_json(
      std::string_view path, const nlohmann::json& body,
      const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  struct Impl;
  explicit SigninHttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend SigninHttpClient signin_http_client();
};

// A new client with the settings above (falls back to the library defaults when they cannot be
// applied; stops the program when no client can be built). The caller owns it.
SigninHttpClient signin_http_client();

// Reads a reply: 401/403 Refused and other non-2xx Transport (the body unread); a 2xx body is read
// within its deadline and parsed as JSON (BadResponse when it is not). Consumes the reply.
zbase::Result<nlohmann::json, NetError> read_json_response(HttpReply reply);

// POST /api/sso/ticket {"panel":"tovu-desktop"} with "authorization: Bearer <access_token>" (the
// token as given): the "ticket" string of at least 16 bytes.
zbase::Result<std::string, NetError> mint_ticket(SigninHttpClient& client, std::string_view access_token);

// POST /api/sso/client-session {"ticket":…}: user.id (non-empty), token and refreshToken strings.
zbase::Result<ClientSession, NetError> exchange_client_session(SigninHttpClient& client, std::string_view ticket);

// POST /api/auth/refresh {"refreshToken":…}: the reply's JSON value, whatever its shape.
zbase::Result<nlohmann::json, NetError> refresh_session(SigninHttpClient& client, std::string_view refresh_token);

// POST /api/auth/logout {"everywhere":true,"refreshToken":…}; the reply is dropped unread and every
// failure is ignored.
void logout_everywhere(SigninHttpClient& client, std::string_view refresh_token);

// ---------------------------------------------------------------------------------------------------
// Hand-off address (pure)
// ---------------------------------------------------------------------------------------------------

// Every byte outside [A-Za-z0-9-._~] as "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The path, query and fragment of an address, starting with exactly one "/", never empty.
std::string start_path(std::string_view address);

// app_origin + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded path.
std::string session_handoff_url(std::string_view ticket, std::string_view path);

// ---------------------------------------------------------------------------------------------------
// Sign-in context, errors and sign-out everywhere
// ---------------------------------------------------------------------------------------------------

// Starts, on threads of its own, what the first sign-in work of the process would otherwise wait for:
// the Secret Service session (never a prompt) and the HTTPS client's trust store. Returns at once;
// for a program that knows at its start that sign-in work comes soon (the start decision).
void signin_warm_up();

// What each sign-in job builds first and drops at its end. Move-only (it owns its HTTPS client).
struct SigninContext {
  VaultNames vault_names;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_wait{3000};
  SigninHttpClient client;
  // How long an unlock prompt may wait for a person; 0 (the command line) never prompts.
  std::chrono::milliseconds unlock_wait{0};
};

// A context for dir: vault_names(), dir, a lock wait of 3 s and a new signin_http_client().
SigninContext signin_context(std::filesystem::path dir);

// The failure of sign_out_everywhere and of the sign-in jobs.
struct SigninError {
  enum class Kind : std::uint8_t { Busy = 0, Refused = 1, NoVault = 2, Other = 3 };
  Kind kind = Kind::Other;
  std::string text;  // the word of Other ("unavailable", "bad-reply", "bad-token", "bad-ticket")

  static SigninError busy() { return {Kind::Busy, {}}; }
  static SigninError refused() { return {Kind::Refused, {}}; }
  static SigninError no_vault() { return {Kind::NoVault, {}}; }
  static SigninError other(std::string word) { return {Kind::Other, std::move(word)}; }
  friend bool operator==(const SigninError&, const SigninError&) = default;
};

// "busy", "refused", "no-vault", or the text of Other.
std::string signin_error_word(const SigninError& error);

// Signs out everywhere: makes the store readable (vault_unlock with the context's unlock_wait;
// NoVault when it cannot be, before any lock), takes the device lock (Busy), reads the record (NoVault on a store error),
// sends the logout for a record (failures ignored), deletes the entry (NoVault on failure), writes a
// new sign-out stamp and releases the lock. Gives whether a record was there. Blocks up to the lock
// wait plus one exchange.
zbase::Result<bool, SigninError> sign_out_everywhere(SigninContext& context);

}  // namespace zsignin
