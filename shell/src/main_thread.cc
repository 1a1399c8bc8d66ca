// run_on_main / post_to_main over the default GLib main context, which gtk_main runs.
#include "main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "zshell/gobject.h"
#include "zshell/shell.h"

namespace zshell {

void stop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

namespace {

// One piece of work that a thread waits for. `finished` is set either when the work has run, or when
// the loop ended before it could run (then `ran` stays false).
struct MainJob {
  std::function<void()> fn;
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  bool ran = false;
  std::exception_ptr failure;
};

struct MainState {
  std::mutex mutex;
  detail::LoopState state = detail::LoopState::NotStarted;
  std::set<std::shared_ptr<MainJob>> waiting;  // queued and not yet taken by the main thread
};

MainState& main_state() {
  static MainState* state = new MainState;  // never destroyed: detached threads may use it at exit
  return *state;
}

std::atomic<std::thread::id> g_main_thread{};

void finish(MainJob& job, bool ran) {
  std::lock_guard lock(job.mutex);
  job.finished = true;
  job.ran = ran;
  job.cv.notify_all();
}

gboolean dispatch_job(gpointer data) {
  auto& job = *static_cast<std::shared_ptr<MainJob>*>(data);
  {
    MainState& s = main_state();
    std::lock_guard lock(s.mutex);
    // Not in the set any more: the loop ended first and the waiter has been told so.
    if (s.waiting.erase(job) == 0) return G_SOURCE_REMOVE;
  }
  try {
    job->fn();
  } catch (...) {
    job->failure = std::current_exception();
  }
  finish(*job, true);
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<std::shared_ptr<MainJob>*>(data); }

gboolean dispatch_post(gpointer data) {
  auto& fn = *static_cast<std::function<void()>*>(data);
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zshell: work posted to the main thread threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zshell: work posted to the main thread threw\n");
  }
  return G_SOURCE_REMOVE;
}

void delete_post(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

namespace detail {

void set_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

void main_loop_started() {
  MainState& s = main_state();
  std::lock_guard lock(s.mutex);
  s.state = LoopState::Running;
}

void main_loop_ended() {
  std::set<std::shared_ptr<MainJob>> orphans;
  {
    MainState& s = main_state();
    std::lock_guard lock(s.mutex);
    s.state = LoopState::Ended;
    orphans.swap(s.waiting);
  }
  for (const auto& job : orphans) finish(*job, false);
}

LoopState loop_state() {
  MainState& s = main_state();
  std::lock_guard lock(s.mutex);
  return s.state;
}

}  // namespace detail

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }

bool run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return true;
  }
  auto job = std::make_shared<MainJob>();
  job->fn = std::move(fn);
  {
    MainState& s = main_state();
    std::lock_guard lock(s.mutex);
    if (s.state != detail::LoopState::Running) return false;
    s.waiting.insert(job);
  }
  // Off the main thread the default context is never ours, so this always queues (default priority).
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, dispatch_job, new std::shared_ptr<MainJob>(job),
                             delete_job);
  std::unique_lock lock(job->mutex);
  job->cv.wait(lock, [&] { return job->finished; });
  if (job->failure) std::rethrow_exception(job->failure);
  return job->ran;
}

void post_to_main(std::function<void()> fn) {
  if (detail::loop_state() == detail::LoopState::Ended) return;
  // Always queued, also from the main thread itself (g_main_context_invoke would run it inline there).
  const OwnedSource source(g_idle_source_new());  // the context keeps its own reference once attached
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), dispatch_post, new std::function<void()>(std::move(fn)), delete_post);
  g_source_attach(source.get(), nullptr);
}

}  // namespace zshell
