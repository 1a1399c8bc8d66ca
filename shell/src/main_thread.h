// The event loop's life as the main-thread helpers see it. Internal to the shell.
#pragma once

namespace zshell::detail {

enum class LoopState { NotStarted, Running, Ended };

// Makes the calling thread the main thread (the one that will run the event loop).
void set_main_thread();
// The loop is about to run: from now on run_on_main queues work for it.
void main_loop_started();
// The loop has ended: run_on_main and post_to_main refuse from now on, and every caller still waiting
// for queued work is woken with false (its work will not run).
void main_loop_ended();
LoopState loop_state();

}  // namespace zshell::detail
