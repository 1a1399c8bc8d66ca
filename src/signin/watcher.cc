// The signed-out-elsewhere check: when another app of the platform (or this one, through
// zivek_signin_forget) signed out everywhere, this app drops its own web session and shows the panel's
// sign-in wall. Driven every 1.5 s by a watcher thread and by the main window's focus.
#include <chrono>
#include <thread>

#include "signin/signin.h"
#include "signin/signin_internal.h"
#include "zurl/url.h"

namespace zivek::signin {

std::atomic<std::int64_t> last_seen_signout{0};

bool check_signed_out_elsewhere(const zshell::Window& window, const std::string& address) {
  const std::int64_t stamp = zsignin::read_signed_out_at(zsignin::signin_dir());
  if (stamp > last_seen_signout.load()) {
    last_seen_signout.exchange(stamp);
    log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    zshell::Window target = window;
    (void)target.clear_browsing_data();
    if (auto parsed = zurl::Url::parse(address)) return target.navigate(parsed->href()).has_value();
  }
  return window.address().has_value();
}

void on_window_focused(const zshell::Window& window, const std::string& start_url,
                       const zshell::WindowEvent& event) {
  if (event.kind != zshell::WindowEvent::Kind::Focused || !event.focused) return;
  (void)check_signed_out_elsewhere(window, start_url);
}

void watch_signed_out_elsewhere(zshell::Window window, std::string start_url) {
  constexpr auto tick = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);
  do {
    std::this_thread::sleep_for(tick);
  } while (check_signed_out_elsewhere(window, start_url));
}

}  // namespace zivek::signin
