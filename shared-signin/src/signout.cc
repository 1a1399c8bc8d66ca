// The sign-in context, the sign-in error words, sign-out everywhere and the warm-up.
#include <thread>

#include "internal.h"
#include "zsignin/signin.h"

namespace zsignin {

void signin_warm_up() {
  try {
    // Two threads: the keyring's session and the TLS trust store are ready about the same time.
    std::thread(detail::vault_warm_up).detach();
    std::thread(detail::http_warm_up).detach();
  } catch (const std::system_error&) {
    // Nothing is lost: the first sign-in work does the same itself.
  }
}

SigninContext signin_context(std::filesystem::path dir) {
  return SigninContext{vault_names(), std::move(dir), std::chrono::milliseconds(3000), signin_http_client()};
}

std::string signin_error_word(const SigninError& error) {
  switch (error.kind) {
    case SigninError::Kind::Busy: return "busy";
    case SigninError::Kind::Refused: return "refused";
    case SigninError::Kind::NoVault: return "no-vault";
    case SigninError::Kind::Other: break;
  }
  return error.text;
}

zbase::Result<bool, SigninError> sign_out_everywhere(SigninContext& context) {
  using R = zbase::Result<bool, SigninError>;
  // The store is made readable first, so that the device lock is never held while a person is asked
  // to unlock it, nor while a store that cannot be reached keeps us waiting.
  if (!vault_unlock(context.vault_names, context.unlock_wait, false)) return R::fail(SigninError::no_vault());
  auto lock = acquire_device_lock(context.dir, context.lock_wait);
  if (!lock) return R::fail(SigninError::busy());
  // From here the lock is released on every way out, when `lock` goes.
  auto record = read_shared_record(context.vault_names);
  if (std::holds_alternative<StoreError>(record)) return R::fail(SigninError::no_vault());
  const bool had_record = std::holds_alternative<SharedRecord>(record);
  if (had_record) logout_everywhere(context.client, std::get<SharedRecord>(record).refresh_token);
  if (!vault_delete(context.vault_names)) return R::fail(SigninError::no_vault());
  // Tells every other app of the platform, also when there was no record; a failure is not ours to
  // report.
  (void)write_signed_out_at(context.dir);
  return R::ok(had_record);
}

}  // namespace zsignin
