// The page API channel: page calls arrive from our web-process extension as user messages of the web
// view, each with the address of the document that made it as WebKit knew it when it was made. They
// are admitted by that address and the window's label (the capability table), run as one of the
// shell's own commands or handed to the program's invoke handler, and are answered exactly once
// through the message's reply. Events go back to the very document that listened.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <exception>

#include "core_commands.h"
#include "envelope.h"
#include "page_protocol.h"
#include "shell_state.h"
#include "zbase/json_reader.h"
#include "zshell/gobject.h"

namespace zshell::detail {

namespace {

// The names of our extension's messages (shell/webext/page_extension.cc).
using protocol::bytes_call_message;
using protocol::call_message;
using protocol::event_message;
using protocol::reply_message;

// ---- the answer path ----

// What an answer needs to reach the page. Owned by the answer sink until the answer is sent, and freed
// on the main thread only.
struct Reply {
  OwnedObject<WebKitUserMessage> message;
  std::weak_ptr<WindowRef> window;
};

// A GVariant string must be valid UTF-8 (a command's error text may quote anything).
std::string variant_text(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const OwnedText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(valid.get());
}

void send_reply(Reply* r, bool ok, const std::string& text) {
  // A reply that outlived its web view is dropped, never used.
  if (auto window = r->window.lock(); window && window->alive()) {
    const std::string safe = variant_text(text);
    webkit_user_message_send_reply(r->message.get(),
                                   webkit_user_message_new(reply_message, g_variant_new("(bs)", ok, safe.c_str())));
  }
  delete r;
}

AnswerSink make_sink(Reply* r) {
  return [r](bool ok, std::string text) {
    if (on_main_thread()) {
      send_reply(r, ok, text);
    } else {
      post_to_main([r, ok, text = std::move(text)] { send_reply(r, ok, text); });
    }
  };
}

// ---- one page call ----

void handle_message(AppState& app, const std::shared_ptr<WindowRef>& ref, WebKitUserMessage* message, bool bytes) {
  auto* r = new Reply;
  r->message.reset(WEBKIT_USER_MESSAGE(g_object_ref(message)));
  r->window = ref;

  auto state = std::make_shared<CallState>();
  state->sink = make_sink(r);
  state->window = Window(ref);
  state->webview_label = ref->label;
  state->app = App(&app);
  // From here on the call object guarantees one answer, whatever path is taken.
  auto call = std::make_shared<Call>(state);

  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(stsay)"))) return call->reject(refusal_text(""));
  const char* address = "";
  const char* command = "";
  guint64 document = 0;
  Owner<GVariant, g_variant_unref> body;
  g_variant_get(params, "(&st&s@ay)", &address, &document, &command, body.out());
  state->command = command;
  state->page_address = address;
  state->document = document;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(body.get(), &size, 1));
  const std::string_view bytes_view(data ? data : "", data ? size : 0);

  // The address is that of the document that posted the call, read in the web process when it was
  // posted: a navigation started or stopped meanwhile does not change it.
  const CallPage page{is_own_page_address(state->page_address), state->page_address};
  const CapabilityTable& table = app.context.permissions.capabilities;
  const CoreRunner core = find_core_command(state->command);
  if (table.covers_app_commands || !page.local || core) {
    auto admitted = table.admit(state->command, ref->label, ref->label, page);
    if (!admitted) return call->reject(admitted.error());
    state->grants = std::move(admitted.value());
  }

  if (bytes) {
    state->payload.raw = true;
    state->payload.bytes.assign(bytes_view);
    body.reset();  // the message's bytes go before the command runs
  } else {
    std::optional<Json> args = zbase::read_json(bytes_view);
    body.reset();
    if (!args) return call->reject(refusal_text(state->command));
    state->payload.json = std::move(*args);
  }

  try {
    if (core) {
      CoreCall run{app, ref, *call};
      return core(run);
    }
    if (!app.handler || !app.handler(call)) {
      if (!call->answered()) call->reject(not_found_text(state->command));
    }
  } catch (const std::exception& e) {
    call->reject("command " + state->command + " failed: " + e.what());
  } catch (...) {
    call->reject("command " + state->command + " failed");
  }
}

gboolean on_message(WebKitUserMessage* message, const std::weak_ptr<WindowRef>& window) {
  const char* name = webkit_user_message_get_name(message);
  const bool bytes = std::strcmp(name, bytes_call_message) == 0;
  if (!bytes && std::strcmp(name, call_message) != 0) return FALSE;
  auto ref = window.lock();
  if (!ref || !ref->alive()) {
    // No window to speak for the page: still answer, with a refusal.
    webkit_user_message_send_reply(
        message, webkit_user_message_new(reply_message, g_variant_new("(bs)", FALSE, refusal_text("").c_str())));
    return TRUE;
  }
  handle_message(*ref->app, ref, message, bytes);
  return TRUE;
}

}  // namespace

void attach_page_channel(AppState&, const std::shared_ptr<WindowRef>& ref) {
  zshell::connect(ref->webview, "user-message-received",
                  [window = std::weak_ptr<WindowRef>(ref)](WebKitWebView*, WebKitUserMessage* message) -> gboolean {
                    return on_message(message, window);
                  });
}

void forget_page_listeners(AppState& app, const WindowRef* ref) {
  std::erase_if(app.page_listeners, [ref](const PageListener& l) {
    auto window = l.window.lock();
    return !window || window.get() == ref;
  });
}

void deliver_event(AppState& app, const std::string* only_window, std::string_view event, const Json& payload,
                   std::string_view payload_text) {
  const std::string payload_json = payload_text.empty() ? dump_json(payload) : std::string(payload_text);
  const std::string event_text = variant_text(std::string(event));
  const std::string payload_safe = variant_text(payload_json);
  const auto listeners = app.page_listeners;  // a handler's effects must not disturb the walk
  for (const PageListener& l : listeners) {
    if (l.event != event) continue;
    auto window = l.window.lock();
    if (!window || !window->alive()) continue;
    if (only_window && window->label != *only_window) continue;
    // To the document that listened, and only while it is the one shown (the extension checks).
    WebKitUserMessage* message = webkit_user_message_new(
        event_message, g_variant_new("(tsts)", static_cast<guint64>(l.document), event_text.c_str(),
                                     static_cast<guint64>(l.id), payload_safe.c_str()));
    webkit_web_view_send_message_to_page(window->webview, message, nullptr, nullptr, nullptr);
  }
  if (only_window) return;
  std::vector<std::function<void(const Json&)>> natives;
  {
    std::lock_guard lock(app.native_mutex);
    if (const auto it = app.native_listeners.find(event); it != app.native_listeners.end()) natives = it->second;
  }
  for (const auto& listener : natives) listener(payload);
}

}  // namespace zshell::detail
