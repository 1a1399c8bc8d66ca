// The blocking sign-in jobs: store a shared record from a session the platform hands over (mint from
// the page's access token, adopt from a ticket), and sign out everywhere (forget).
#include <unistd.h>

#include <optional>
#include <utility>

#include "signin/signin_internal.h"
#include "zbase/fd.h"
#include "zbase/white_space.h"

namespace zivek::signin {

namespace {

using zsignin::SigninError;

// Stores the record made from the session of ticket; nothing on success.
std::optional<SigninError> store_session_of(zsignin::SigninContext& context, std::string_view ticket) {
  auto session = zsignin::exchange_client_session(context.client, ticket);
  if (!session) return signin_error_from_net(session.error());
  // The session's access token is not kept: the record carries only the user and the refresh token.
  auto record = zsignin::shared_record_new(session->user_id, session->refresh_token);
  if (!record) return SigninError::no_vault();
  if (!zsignin::vault_store(context.vault_names, zsignin::shared_record_to_json(*record))) {
    return SigninError::no_vault();
  }
  return std::nullopt;
}

// The common shape of the mint and adopt jobs: the empty-input test before any lock, then the lock
// around the exchanges, then the one log line once lock and context are gone.
template <class Exchange>
JobOutcome store_job(std::string_view prefix, std::string_view empty_word, const std::string& input,
                     std::filesystem::path dir, Exchange exchange) {
  std::optional<SigninError> failure;
  {
    zsignin::SigninContext context = zsignin::signin_context(std::move(dir));
    if (zbase::trim_unicode_ws(input).empty()) {
      failure = SigninError::other(std::string(empty_word));
    } else if (!zsignin::vault_unlock(context.vault_names, zsignin::person_unlock_wait, true)) {
      // Before the lock and before the ticket is spent: a store that stays locked or cannot be
      // reached could not keep the session anyway.
      failure = SigninError::no_vault();
    } else {
      auto lock = zsignin::acquire_device_lock(context.dir, context.lock_wait);
      if (!lock) {
        failure = SigninError::busy();
      } else {
        failure = exchange(context);
        zsignin::release_device_lock(lock.value());
      }
    }
  }
  std::string message(prefix);
  if (!failure) {
    message += "shared record written";
    log_line(message);
    return JobOutcome::ok(true);
  }
  std::string word = zsignin::signin_error_word(*failure);
  message += word;
  log_line(message);
  return JobOutcome::fail(std::move(word));
}

}  // namespace

void log_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 16);
  line += "[zivek-signin] ";
  line += message;
  line += '\n';
  // One write, so that lines of concurrent jobs never interleave; a failure has nowhere to be told.
  (void)zbase::write_all(STDERR_FILENO, line);
}

SigninError signin_error_from_net(zsignin::NetError error) {
  switch (error) {
    case zsignin::NetError::Refused:
      return SigninError::refused();
    case zsignin::NetError::Transport:
      return SigninError::other("unavailable");
    case zsignin::NetError::BadResponse:
      break;
  }
  return SigninError::other("bad-reply");
}

JobOutcome signin_mint_job(std::string access_token, std::filesystem::path dir) {
  return store_job("mint: ", "bad-token", access_token, std::move(dir),
                   [&access_token](zsignin::SigninContext& context) -> std::optional<SigninError> {
                     // The token goes out exactly as the page gave it; only the emptiness test trims.
                     auto ticket = zsignin::mint_ticket(context.client, access_token);
                     if (!ticket) return signin_error_from_net(ticket.error());
                     return store_session_of(context, ticket.value());
                   });
}

JobOutcome signin_adopt_job(std::string ticket, std::filesystem::path dir) {
  return store_job("adopt: ", "bad-ticket", ticket, std::move(dir),
                   [&ticket](zsignin::SigninContext& context) { return store_session_of(context, ticket); });
}

JobOutcome signin_forget_job(std::filesystem::path dir) {
  std::optional<zbase::Result<bool, SigninError>> outcome;
  {
    zsignin::SigninContext context = zsignin::signin_context(std::move(dir));
    context.unlock_wait = zsignin::person_unlock_wait;  // a page asked: a person is at the screen
    outcome.emplace(zsignin::sign_out_everywhere(context));
  }
  if (*outcome) {
    const bool removed = outcome->value();
    log_line(removed ? "forget: record removed" : "forget: no record");
    return JobOutcome::ok(removed);
  }
  std::string word = zsignin::signin_error_word(outcome->error());
  log_line("forget: " + word);
  return JobOutcome::fail(std::move(word));
}

}  // namespace zivek::signin
