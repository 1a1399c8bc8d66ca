// The async run time: a worker pool for detached tasks and a blocking pool for jobs that wait on
// locks, the keyring or the network.
//
// Both are GThreadPools: GLib is linked anyway, its pools start threads on demand and reuse them, their
// queues are unbounded (spawn never blocks the caller), and they need no shut-down because the process
// ends with _exit. The worker pool is bounded near the core count; the blocking pool is larger, since
// its jobs mostly sleep in waits and must not starve the workers.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "zshell/gobject.h"
#include "zshell/shell.h"

namespace zshell {

namespace {

struct Task {
  std::function<void()> fn;
};

void run_task(gpointer data, gpointer) {
  Task* task = static_cast<Task*>(data);
  try {
    task->fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zshell: a detached task threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zshell: a detached task threw\n");
  }
  delete task;
}

GThreadPool* make_pool(int max_threads) {
  OwnedError error;
  GThreadPool* pool = g_thread_pool_new(run_task, nullptr, max_threads, FALSE, error.out());
  if (!pool) stop(std::string("cannot start a thread pool: ") + (error ? error->message : "unknown error"));
  return pool;
}

GThreadPool* worker_pool() {
  static GThreadPool* pool = make_pool(static_cast<int>(std::max(4u, std::thread::hardware_concurrency())));
  return pool;
}

GThreadPool* blocking_pool() {
  static GThreadPool* pool = make_pool(64);
  return pool;
}

void push(GThreadPool* pool, std::function<void()> fn) {
  OwnedError error;
  if (!g_thread_pool_push(pool, new Task{std::move(fn)}, error.out())) {
    stop(std::string("cannot queue a task: ") + (error ? error->message : "unknown error"));
  }
}

}  // namespace

Runtime& Runtime::global() {
  static Runtime* runtime = [] {
    worker_pool();
    blocking_pool();
    return new Runtime;
  }();
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) { push(worker_pool(), std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job, std::function<void(bool completed)> done) {
  push(blocking_pool(), [job = std::move(job), done = std::move(done)]() mutable {
    bool completed = true;
    try {
      job();
    } catch (...) {
      completed = false;
    }
    push(worker_pool(), [done = std::move(done), completed] {
      if (done) done(completed);
    });
  });
}

}  // namespace zshell
