// The start-up sign-in decision: take over the shared session through a one-time ticket, or let the
// page sign in by itself, with the reason logged. Also the switch every part of the sign-in asks first.
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "signin/signin.h"
#include "signin/signin_internal.h"
#include "zbase/utf8.h"
#include "zbase/white_space.h"

namespace zivek::signin {

namespace {

// Why the page signs in by itself.
enum class StartReason : std::uint8_t { NoRecord = 0, Refused = 1, Offline = 2, Busy = 3, NoVault = 4 };

std::string_view reason_word(StartReason reason) {
  switch (reason) {
    case StartReason::NoRecord:
      return "no-record";
    case StartReason::Refused:
      return "refused";
    case StartReason::Offline:
      return "offline";
    case StartReason::Busy:
      return "busy";
    case StartReason::NoVault:
      break;
  }
  return "no-vault";
}

// A string member of a JSON object, or nothing when the value is no object, lacks it or holds another type.
const std::string* string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Under the device lock: refresh the stored session, store the rotated refresh token, mint a ticket.
// Gives the hand-off address, or the reason the page signs in by itself.
std::variant<std::string, StartReason> take_over_shared_session(zsignin::SigninContext& context,
                                                                const std::string& start_url) {
  auto stored = zsignin::read_shared_record(context.vault_names);
  if (std::holds_alternative<zsignin::StoreError>(stored)) return StartReason::NoVault;
  if (std::holds_alternative<zsignin::NoRecord>(stored)) return StartReason::NoRecord;
  const zsignin::SharedRecord& record = std::get<zsignin::SharedRecord>(stored);

  auto reply = zsignin::refresh_session(context.client, record.refresh_token);
  if (!reply) {
    if (reply.error() == zsignin::NetError::Refused) {
      (void)zsignin::vault_delete(context.vault_names);  // the platform no longer knows this session
      return StartReason::Refused;
    }
    return StartReason::Offline;
  }
  const std::string* access_token = string_member(reply.value(), "token");
  const std::string* refresh_token = string_member(reply.value(), "refreshToken");
  if (!access_token || !refresh_token) return StartReason::Offline;

  // The old refresh token is spent once the platform rotated it: store the new one before minting, so
  // a failed mint never leaves the machine without a usable session.
  auto rotated = zsignin::shared_record_new(record.user_id, *refresh_token);
  if (!rotated) return StartReason::NoVault;
  if (!zsignin::vault_store(context.vault_names, zsignin::shared_record_to_json(*rotated))) {
    return StartReason::NoVault;
  }

  auto ticket = zsignin::mint_ticket(context.client, *access_token);
  if (!ticket) {
    if (ticket.error() == zsignin::NetError::Refused) {
      (void)zsignin::vault_delete(context.vault_names);
      return StartReason::Refused;
    }
    return StartReason::Offline;
  }
  return zsignin::session_handoff_url(ticket.value(), zsignin::start_path(start_url));
}

}  // namespace

bool shared_signin_enabled() {
  const char* value = std::getenv("ZIVEK_SHARED_SIGNIN");
  if (value == nullptr) return true;
  const std::string_view text(value);
  if (!zbase::is_utf8(text)) return true;
  return zbase::trim_unicode_ws(text) != "0";
}

void warm_up_for_start() {
  if (shared_signin_enabled()) zsignin::signin_warm_up();
}

std::string decide_start_address(const std::string& start_url) {
  if (!shared_signin_enabled()) {
    log_line("start: off");
    return start_url;
  }
  std::variant<std::string, StartReason> outcome;
  {
    zsignin::SigninContext context = zsignin::signin_context(zsignin::signin_dir());
    // A sign-out made before this start counts as seen, so the watcher never acts on it.
    last_seen_signout.exchange(zsignin::read_signed_out_at(context.dir));
    // A locked keyring is unlocked (the person has person_unlock_wait to answer) before the lock is
    // taken, so other apps are not kept waiting for someone who is not there.
    if (!zsignin::vault_unlock(context.vault_names, zsignin::person_unlock_wait, false)) {
      outcome = StartReason::NoVault;
    } else if (auto lock = zsignin::acquire_device_lock(context.dir, context.lock_wait); !lock) {
      outcome = StartReason::Busy;
    } else {
      outcome = take_over_shared_session(context, start_url);
      zsignin::release_device_lock(lock.value());
    }
  }
  if (auto* address = std::get_if<std::string>(&outcome)) {
    log_line("start: shared session \u2192 ticket hand-off");
    return std::move(*address);
  }
  std::string message = "start: own sign-in (";
  message += reason_word(std::get<StartReason>(outcome));
  message += ')';
  log_line(message);
  return start_url;
}

}  // namespace zivek::signin
