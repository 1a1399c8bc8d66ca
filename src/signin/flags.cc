// The command-line sign-in flags: "--zivek-signin-state" prints whether a shared record is stored,
// "--zivek-signout" signs out everywhere. Each prints one line and ends the process before GTK starts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "signin/signin.h"
#include "signin/signin_internal.h"

namespace zivek::signin {

namespace {

constexpr std::string_view state_flag = "--zivek-signin-state";
constexpr std::string_view signout_flag = "--zivek-signout";

[[noreturn]] void print_and_exit(std::FILE* stream, const std::string& line, int status) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::exit(status);  // flushes standard output on the way out
}

}  // namespace

void run_signin_flags(const std::vector<std::string>& args) {
  bool state = false;
  bool signout = false;
  for (const std::string& arg : args) {
    if (arg == state_flag) state = true;
    if (arg == signout_flag) signout = true;
  }
  if (!state && !signout) return;

  std::filesystem::path dir = zsignin::signin_dir();
  zsignin::SigninContext context = zsignin::signin_context(std::move(dir));

  // The state wins when both are given: asking never signs anybody out.
  if (state) {
    // A store that cannot be reached counts as signed out.
    const bool signed_in =
        std::holds_alternative<zsignin::SharedRecord>(zsignin::read_shared_record(context.vault_names));
    print_and_exit(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out"), 0);
  }

  auto outcome = zsignin::sign_out_everywhere(context);
  if (outcome) {
    print_and_exit(stdout,
                   std::string("shared sign-in: signed out (") + (outcome.value() ? "record removed" : "no record") + ")",
                   0);
  }
  print_and_exit(stderr, "shared sign-in: sign-out failed (" + zsignin::signin_error_word(outcome.error()) + ")", 2);
}

}  // namespace zivek::signin
