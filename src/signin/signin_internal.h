// Pieces of the application's sign-in shared by its jobs, page commands, start decision, watcher and
// flags. Not for the rest of the program, which uses signin.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zbase/result.h"
#include "zsignin/signin.h"
#include "zshell/shell.h"

namespace zivek::signin {

// The newest sign-out stamp this process has acted on or counted as seen (0 at start). Written only by
// exchange: by the start decision, by the forget-here command and by the signed-out-elsewhere check.
extern std::atomic<std::int64_t> last_seen_signout;

// Writes "[zivek-signin] ", message and a line feed to standard error in one write. The message never
// holds a token, a ticket, a user id or a status.
void log_line(std::string_view message);

// The outcome of a sign-in job: a flag, or the bare sign-in word of its failure.
using JobOutcome = zbase::Result<bool, std::string>;

// The blocking jobs behind the page commands. Each builds its own sign-in context, holds the device
// lock (in dir) around its work, writes exactly one log line after the lock is released, and returns
// true or the word ("busy", "refused", "no-vault", "unavailable", "bad-reply", "bad-token",
// "bad-ticket"). Run them on the blocking pool, never on the main thread.
JobOutcome signin_mint_job(std::string access_token, std::filesystem::path dir);
JobOutcome signin_adopt_job(std::string ticket, std::filesystem::path dir);
// Signs out everywhere; the flag tells whether a record was removed.
JobOutcome signin_forget_job(std::filesystem::path dir);

// How an HTTPS failure of the mint and adopt jobs reads as a sign-in error.
zsignin::SigninError signin_error_from_net(zsignin::NetError error);

// When the sign-out stamp has moved past last_seen_signout: logs, clears the window's browsing data and
// sends it to address. Gives whether the window should go on being watched (false once a navigation
// request fails or the window no longer answers). Any thread; window work runs on the main thread.
bool check_signed_out_elsewhere(const zshell::Window& window, const std::string& address);

}  // namespace zivek::signin
