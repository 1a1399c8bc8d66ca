#include "dispatcher.h"

#include <array>
#include <string_view>

#include "handshake.h"
#include "second_instance.h"
#include "signin/signin.h"
#include "speech.h"
#include "updater.h"
#include "window_commands.h"

namespace zivek {

namespace {

using zshell::Call;
using zshell::Json;

// Reads an argument into out; on failure rejects the call and gives false.
template <class T>
bool read(Call& call, std::string_view key, T& out) {
  auto value = call.arg<T>(key);
  if (!value) {
    call.reject(value.error());
    return false;
  }
  out = std::move(value.value());
  return true;
}

template <class T>
bool read_optional(Call& call, std::string_view key, std::optional<T>& out) {
  auto value = call.optional_arg<T>(key);
  if (!value) {
    call.reject(value.error());
    return false;
  }
  out = std::move(value.value());
  return true;
}

std::shared_ptr<UpdateSlot> update_slot(Call& call) {
  auto slot = call.app().state<UpdateSlot>();
  if (!slot) call.reject("the update slot is not installed");
  return slot;
}

// ---- synchronous bodies (main thread, inside the dispatcher's call) ----

void run_tts_stop(Call& call) {
  tts_stop();
  call.resolve(nullptr);
}

void run_tts_speak(Call& call) {
  std::string text;
  std::optional<std::string> lang;
  std::optional<float> rate;
  if (!read(call, "text", text) || !read_optional(call, "lang", lang) || !read_optional(call, "rate", rate)) return;
  answer(call, tts_speak(text, lang, rate.value_or(1.0f)));
}

void run_tts_available(Call& call) { call.resolve(tts_available()); }

void run_gate_open(Call& call) { answer(call, zivek_gate_open(call)); }

void run_app_ready(Call& call) { answer(call, zivek_app_ready(call)); }

void run_open_app_window(Call& call) {
  std::string address;
  if (!read(call, "url", address)) return;
  answer(call, zivek_open_app_window(address));
}

void run_update_begin(Call& call) {
  auto slot = update_slot(call);
  if (!slot) return;
  std::string filename;
  std::optional<std::uint64_t> total;
  if (!read(call, "filename", filename) || !read_optional(call, "total", total)) return;
  answer(call, zivek_update_begin(filename, total, *slot));
}

void run_update_chunk(Call& call) {
  auto slot = update_slot(call);
  if (!slot) return;
  // A chunk is a large text: decoded straight from the arguments, not copied.
  std::string_view data;
  if (!read(call, "data", data)) return;
  answer(call, zivek_update_chunk(data, *slot, call.app()));
}

void run_update_install(Call& call) {
  auto slot = update_slot(call);
  if (!slot) return;
  answer(call, zivek_update_install(*slot, call.app()));
}

// ---- asynchronous bodies (a task on the async run time) ----

void run_window_ctl(Call& call) {
  std::string op;
  std::optional<double> width, height;
  if (!read(call, "op", op) || !read_optional(call, "width", width) || !read_optional(call, "height", height)) return;
  answer(call, window_ctl_command(call.window(), op, width, height));
}

void run_open_window(Call& call) {
  std::string address;
  std::optional<double> width, height;
  std::optional<std::string> label, title;
  if (!read(call, "url", address) || !read_optional(call, "width", width) || !read_optional(call, "height", height) ||
      !read_optional(call, "label", label) || !read_optional(call, "title", title)) {
    return;
  }
  answer(call, open_window_command(call.app(), address, width, height, label, title));
}

enum class Kind { Sync, Async, Signin };

struct Command {
  std::string_view name;
  Kind kind;
  void (*body)(Call&);                          // Sync and Async
  void (*spawn)(std::shared_ptr<Call> call);   // Signin: takes the call over itself
};

constexpr std::array<Command, 17> commands = {{
    {"tts_stop", Kind::Sync, run_tts_stop, nullptr},
    {"tts_speak", Kind::Sync, run_tts_speak, nullptr},
    {"tts_available", Kind::Sync, run_tts_available, nullptr},
    {"zivek_gate_open", Kind::Sync, run_gate_open, nullptr},
    {"zivek_gate_show", Kind::Sync, run_gate_open, nullptr},
    {"zivek_app_ready", Kind::Sync, run_app_ready, nullptr},
    {"zivek_open_app_window", Kind::Sync, run_open_app_window, nullptr},
    {"zivek_update_begin", Kind::Sync, run_update_begin, nullptr},
    {"zivek_update_chunk", Kind::Sync, run_update_chunk, nullptr},
    {"zivek_update_install", Kind::Sync, run_update_install, nullptr},
    {"zivek_signin_state", Kind::Signin, nullptr, signin::spawn_state},
    {"zivek_window_ctl", Kind::Async, run_window_ctl, nullptr},
    {"zivek_open_window", Kind::Async, run_open_window, nullptr},
    {"zivek_signin_mint", Kind::Signin, nullptr, signin::spawn_mint},
    {"zivek_signin_share", Kind::Signin, nullptr, signin::spawn_share},
    {"zivek_signin_forget", Kind::Signin, nullptr, signin::spawn_forget},
    {"zivek_signin_forget_here", Kind::Signin, nullptr, signin::spawn_forget_here},
}};

}  // namespace

bool app_invoke_handler(std::shared_ptr<Call> call) {
  const std::string& name = call->command();
  for (const Command& command : commands) {
    if (command.name != name) continue;
    switch (command.kind) {
      case Kind::Sync:
        command.body(*call);
        break;
      case Kind::Async:
        zshell::Runtime::global().spawn([call, body = command.body] { body(*call); });
        break;
      case Kind::Signin:
        command.spawn(std::move(call));
        break;
    }
    return true;
  }
  return false;
}

}  // namespace zivek
