// The sign-in page commands: state, mint, share, forget and forget here. Each runs as a task on the
// async run time and hands its blocking work (the store, the lock, the network) to the blocking pool.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/panel_address.h"
#include "own_page.h"
#include "signin/signin.h"
#include "signin/signin_internal.h"
#include "zurl/url.h"

namespace zivek::signin {

namespace {

using zshell::Call;
using zshell::Json;

// The answer when the calling window is not on the application's own page.
constexpr std::string_view not_own_page = "no";
// The answer when a blocking job did not run to its end.
constexpr std::string_view job_lost = "worker";

// Runs job on the blocking pool; then finish gets its outcome, or nothing when the job did not come
// back. The async run time's threads are not held while the job runs.
void run_job(std::function<JobOutcome()> job, std::function<void(std::optional<JobOutcome>)> finish) {
  auto outcome = std::make_shared<std::optional<JobOutcome>>();
  zshell::Runtime::global().spawn_blocking(
      [outcome, job = std::move(job)] { outcome->emplace(job()); },
      [outcome, finish = std::move(finish)](bool completed) {
        if (!completed || !outcome->has_value()) {
          finish(std::nullopt);
        } else {
          finish(std::move(*outcome));
        }
      });
}

// Answers the call with a job's outcome: its flag, its word, or "worker".
void answer_outcome(Call& call, const std::optional<JobOutcome>& outcome) {
  if (!outcome) {
    call.reject(std::string(job_lost));
  } else if (*outcome) {
    call.resolve(outcome->value());
  } else {
    call.reject(outcome->error());
  }
}

// Reads the one required text argument of mint and share; rejects the call when it cannot.
std::optional<std::string> text_argument(Call& call, std::string_view key) {
  auto value = call.arg<std::string>(key);
  if (!value) {
    call.reject(value.error());
    return std::nullopt;
  }
  return std::move(value.value());
}

// The body of mint and share: own page, the switch, then the job on the blocking pool.
void store_command(std::shared_ptr<Call> call, std::string input,
                   JobOutcome (*job)(std::string, std::filesystem::path)) {
  if (!is_own_page(*call)) {
    call->reject(std::string(not_own_page));
    return;
  }
  if (!shared_signin_enabled()) {
    call->resolve(false);
    return;
  }
  std::filesystem::path dir = zsignin::signin_dir();
  run_job([job, input = std::move(input), dir = std::move(dir)]() mutable { return job(std::move(input), std::move(dir)); },
          [call](std::optional<JobOutcome> outcome) { answer_outcome(*call, outcome); });
}

// The forget step both forget commands share: false at once when shared sign-in is off, else the
// forget job's outcome (or nothing when it did not come back).
void run_forget_job(std::function<void(std::optional<JobOutcome>)> finish) {
  if (!shared_signin_enabled()) {
    finish(JobOutcome::ok(false));
    return;
  }
  std::filesystem::path dir = zsignin::signin_dir();
  run_job([dir = std::move(dir)]() mutable { return signin_forget_job(std::move(dir)); }, std::move(finish));
}

void forget_here_command(std::shared_ptr<Call> call) {
  if (!is_own_page(*call)) {
    call->reject(std::string(not_own_page));
    return;
  }
  run_forget_job([call](std::optional<JobOutcome> outcome) {
    if (!outcome || !*outcome) {
      answer_outcome(*call, outcome);  // a failed sign-out clears nothing here
      return;
    }
    // The stamp the job just wrote is this process's own: mark it seen before the watcher acts on it.
    last_seen_signout.exchange(zsignin::read_signed_out_at(zsignin::signin_dir()));
    log_line("forget: this app clears its cookies now");
    zshell::Window window = call->window();
    (void)window.clear_browsing_data();
    if (auto panel = zurl::Url::parse(panel_address())) (void)window.navigate(panel->href());
    call->resolve(outcome->value());
  });
}

}  // namespace

void spawn_state(std::shared_ptr<Call> call) {
  // The store may be slow, stopped or waiting for an unlock prompt: the question is answered from the
  // blocking pool, never on the main thread, so the window and other page calls go on meanwhile.
  zshell::Runtime::global().spawn([call] {
    if (!is_own_page(*call)) {
      call->reject(std::string(not_own_page));
      return;
    }
    if (!shared_signin_enabled()) {
      call->resolve(Json{{"signed_in", false}});
      return;
    }
    auto signed_in = std::make_shared<bool>(false);
    zshell::Runtime::global().spawn_blocking(
        [signed_in] {
          // No lock: this only asks whether a record is there; a store failure counts as signed out.
          const zsignin::VaultNames names = zsignin::vault_names();
          *signed_in = zsignin::vault_unlock(names, zsignin::person_unlock_wait, false) &&
                       std::holds_alternative<zsignin::SharedRecord>(zsignin::read_shared_record(names));
        },
        [call, signed_in](bool completed) {
          if (!completed) {
            call->reject(std::string(job_lost));
            return;
          }
          call->resolve(Json{{"signed_in", *signed_in}});
        });
  });
}

void spawn_mint(std::shared_ptr<Call> call) {
  zshell::Runtime::global().spawn([call] {
    auto access = text_argument(*call, "access");
    if (!access) return;
    store_command(call, std::move(*access), signin_mint_job);
  });
}

void spawn_share(std::shared_ptr<Call> call) {
  zshell::Runtime::global().spawn([call] {
    auto ticket = text_argument(*call, "ticket");
    if (!ticket) return;
    store_command(call, std::move(*ticket), signin_adopt_job);
  });
}

void spawn_forget(std::shared_ptr<Call> call) {
  // Any admitted page may sign out everywhere; this process's own watcher then clears its window.
  zshell::Runtime::global().spawn([call] {
    run_forget_job([call](std::optional<JobOutcome> outcome) { answer_outcome(*call, outcome); });
  });
}

void spawn_forget_here(std::shared_ptr<Call> call) {
  zshell::Runtime::global().spawn([call] { forget_here_command(call); });
}

}  // namespace zivek::signin
