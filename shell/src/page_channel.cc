// The page API channel: page calls arrive as script messages with a reply, are checked (our top-frame
// script's key, then admission by the capability table), run as one of the shell's own commands or
// handed to the program's invoke handler, and are answered exactly once. Events go back to pages
// through the function that our script installs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <exception>

#include "envelope.h"
#include "shell_state.h"

namespace zshell::detail {

namespace {

constexpr const char* channel_name = "zivekShell";
constexpr std::string_view shell_version = "1.0.0";

// ---- the answer path ----

// What an answer needs to reach the page. Owned by the answer sink until the answer is sent, and freed
// on the main thread only.
struct Reply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::weak_ptr<WindowRef> window;
};

void send_reply(Reply* r, const std::string& message) {
  // A reply that outlived its web view is dropped, never used.
  if (auto window = r->window.lock(); window && window->alive()) {
    GBytes* bytes = g_bytes_new(message.data(), message.size());
    JSCValue* value = jsc_value_new_string_from_bytes(r->context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(r->reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(r->reply);
  g_object_unref(r->context);
  delete r;
}

AnswerSink make_sink(Reply* r) {
  return [r](bool ok, std::string text) {
    std::string message = (ok ? "o" : "e") + std::move(text);
    if (on_main_thread()) {
      send_reply(r, message);
    } else {
      post_to_main([r, message = std::move(message)] { send_reply(r, message); });
    }
  };
}

// ---- the shell's own commands ----

bool is_core_command(std::string_view command) {
  for (const CoreCommand& c : core_commands()) {
    if (c.identifier == command) return true;
  }
  return false;
}

template <class T>
void answer(Call& call, const Result<T>& result) {
  if (result) {
    call.resolve(Json(result.value()));
  } else {
    call.reject(result.error());
  }
}

void answer(Call& call, const Status& status) {
  if (status) {
    call.resolve(nullptr);
  } else {
    call.reject(status.error());
  }
}

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

void run_core(AppState& app, const std::shared_ptr<WindowRef>& ref, Call& call) {
  const std::string& c = call.command();
  Window window = call.window();
  const AppDescription& d = app.context.description;

  if (c == "shell.app.name") return call.resolve(d.product_name);
  if (c == "shell.app.version") return call.resolve(d.version);
  if (c == "shell.app.identifier") return call.resolve(d.identifier);
  if (c == "shell.app.shell_version") return call.resolve(std::string(shell_version));

  if (c == "shell.event.listen") {
    auto event = call.arg<std::string>("event");
    if (!event) return call.reject(event.error());
    auto id = call.arg<std::uint64_t>("handler");
    if (!id) return call.reject(id.error());
    app.page_listeners.push_back(PageListener{ref, *event, *id});
    return call.resolve(*id);
  }
  if (c == "shell.event.unlisten") {
    auto event = call.arg<std::string>("event");
    if (!event) return call.reject(event.error());
    auto id = call.arg<std::uint64_t>("id");
    if (!id) return call.reject(id.error());
    std::erase_if(app.page_listeners, [&](const PageListener& l) {
      return l.window.lock() == ref && l.event == *event && l.id == *id;
    });
    return call.resolve(nullptr);
  }
  if (c == "shell.event.emit" || c == "shell.event.emit_to") {
    std::optional<std::string> target;
    if (c == "shell.event.emit_to") {
      auto t = call.arg<std::string>("target");
      if (!t) return call.reject(t.error());
      target = *t;
    }
    auto event = call.arg<std::string>("event");
    if (!event) return call.reject(event.error());
    auto payload = call.optional_arg<Json>("payload");
    if (!payload) return call.reject(payload.error());
    const Json value = payload->value_or(Json(nullptr));
    if (target) {
      bool found = false;
      {
        std::lock_guard lock(app.windows_mutex);
        found = app.windows.count(*target) != 0;
      }
      if (!found) return call.reject("window not found");
    }
    deliver_event(app, target ? &*target : nullptr, *event, value);
    return call.resolve(nullptr);
  }

  if (c == "shell.window.label") return call.resolve(window.label());
  if (c == "shell.window.title") return answer(call, window.title());
  if (c == "shell.window.is_maximized") return answer(call, window.is_maximized());
  if (c == "shell.window.is_fullscreen") return answer(call, window.is_fullscreen());
  if (c == "shell.window.is_decorated") return answer(call, window.is_decorated());
  if (c == "shell.window.is_visible") return answer(call, window.is_visible());
  if (c == "shell.window.is_focused") return answer(call, window.is_focused());
  if (c == "shell.window.inner_size") {
    auto size = window.inner_size();
    if (!size) return call.reject(size.error());
    return call.resolve(size_json(size->first, size->second));
  }
  if (c == "shell.window.toggle_maximize") return answer(call, window.toggle_maximize());
  if (c == "shell.window.close") return answer(call, window.close());
  if (c == "shell.window.hide") return answer(call, window.hide());
  if (c == "shell.window.set_title") {
    auto title = call.arg<std::string>("title");
    if (!title) return call.reject(title.error());
    return answer(call, window.set_title(*title));
  }
  if (c == "shell.window.set_size") {
    auto width = call.arg<std::uint64_t>("width");
    if (!width) return call.reject(width.error());
    auto height = call.arg<std::uint64_t>("height");
    if (!height) return call.reject(height.error());
    if (*width == 0 || *height == 0 || *width > 100000 || *height > 100000) {
      return call.reject("command " + c + ": the size is out of range");
    }
    return answer(call, window.set_inner_size(static_cast<int>(*width), static_cast<int>(*height)));
  }

  if (c == "shell.webview.list") {
    Json list = Json::array();
    for (const Window& w : app.app.windows()) list.push_back(Json{{"label", w.label()}, {"window", w.label()}});
    return call.resolve(std::move(list));
  }
  if (c == "shell.webview.size") {
    if (!ref->alive()) return call.reject("window not found");
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(ref->webview), &allocation);
    return call.resolve(size_json(allocation.width, allocation.height));
  }
  call.reject(not_found_text(c));
}

// ---- one page call ----

struct ValueUnref {
  void operator()(JSCValue* v) const { g_object_unref(v); }
};
using OwnedValue = std::unique_ptr<JSCValue, ValueUnref>;

// The whole text, NUL characters included.
std::string text_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return text;
}

// A number as JSON text would carry it: JSON.stringify prints whole numbers as integers, which a JSON
// reader gives back as unsigned (from 0, -0 included) or signed integers; other numbers stay doubles.
Json json_number(double d) {
  if (!std::isfinite(d)) return Json(nullptr);
  if (d == std::trunc(d) && std::fabs(d) <= 9007199254740991.0) {
    if (d >= 0) return Json(static_cast<std::uint64_t>(d));
    return Json(static_cast<std::int64_t>(d));
  }
  return Json(d);
}

// The short form of a call, [key, command, {name: text | number | boolean | null}], which our script
// sends for plain arguments. Nullopt for anything else (command, when it is there, is still set).
std::optional<Envelope> read_short_envelope(JSCValue* value, std::string* command) {
  if (!jsc_value_is_array(value)) return std::nullopt;
  OwnedValue length(jsc_value_object_get_property(value, "length"));
  if (!length || !jsc_value_is_number(length.get()) || jsc_value_to_double(length.get()) != 3) return std::nullopt;
  OwnedValue key(jsc_value_object_get_property_at_index(value, 0));
  OwnedValue name(jsc_value_object_get_property_at_index(value, 1));
  OwnedValue args(jsc_value_object_get_property_at_index(value, 2));
  if (!name || !jsc_value_is_string(name.get())) return std::nullopt;
  Envelope envelope;
  envelope.command = text_of(name.get());
  *command = envelope.command;
  if (!key || !jsc_value_is_string(key.get())) return std::nullopt;
  envelope.key = text_of(key.get());
  if (!args || !jsc_value_is_object(args.get()) || jsc_value_is_array(args.get()) ||
      jsc_value_is_function(args.get())) {
    return std::nullopt;
  }
  Json object = Json::object();
  gchar** names = jsc_value_object_enumerate_properties(args.get());
  bool ok = true;
  for (gchar** n = names; ok && n && *n; ++n) {
    OwnedValue item(jsc_value_object_get_property(args.get(), *n));
    if (!item) {
      ok = false;
    } else if (jsc_value_is_string(item.get())) {
      object[*n] = text_of(item.get());
    } else if (jsc_value_is_number(item.get())) {
      object[*n] = json_number(jsc_value_to_double(item.get()));
    } else if (jsc_value_is_boolean(item.get())) {
      object[*n] = jsc_value_to_boolean(item.get()) != FALSE;
    } else if (jsc_value_is_null(item.get())) {
      object[*n] = nullptr;
    } else {
      ok = false;
    }
  }
  g_strfreev(names);
  if (!ok) return std::nullopt;
  envelope.payload.json = std::move(object);
  return envelope;
}

void handle_message(AppState& app, const std::shared_ptr<WindowRef>& ref, JSCValue* value,
                    WebKitScriptMessageReply* reply) {
  auto* r = new Reply;
  r->reply = webkit_script_message_reply_ref(reply);
  r->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  r->window = ref;

  auto state = std::make_shared<CallState>();
  state->sink = make_sink(r);
  state->window = Window(ref);
  state->webview_label = ref->label;
  state->app = App(&app);
  // From here on the call object guarantees one answer, whatever path is taken.
  auto call = std::make_shared<Call>(state);

  // One reading gives both the envelope and the command as sent, which the refusal names even when the
  // rest of the message is unusable.
  std::string command;
  std::optional<Envelope> envelope;
  if (jsc_value_is_array(value)) {
    envelope = read_short_envelope(value, &command);
  } else {
    char* chars = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    envelope = parse_envelope(chars ? std::string_view(chars) : std::string_view(), &command);
    g_free(chars);
  }
  state->command = command;

  // Only our top-frame script knows the key: a sub-frame's post, or anything else, is refused here.
  if (!envelope || !keys_equal(envelope->key, ref->key)) return call->reject(refusal_text(command));
  state->payload = std::move(envelope->payload);

  const CallPage page{is_own_page_address(ref->committed_uri), ref->committed_uri};
  const CapabilityTable& table = app.context.permissions.capabilities;
  const bool core = is_core_command(command);
  if (table.covers_app_commands || !page.local || core) {
    auto admitted = table.admit(command, ref->label, ref->label, page);
    if (!admitted) return call->reject(admitted.error());
    state->grants = std::move(admitted.value());
  }

  try {
    if (core) return run_core(app, ref, *call);
    if (!app.handler || !app.handler(call)) {
      if (!call->answered()) call->reject(not_found_text(command));
    }
  } catch (const std::exception& e) {
    call->reject("command " + command + " failed: " + e.what());
  } catch (...) {
    call->reject("command " + command + " failed");
  }
}

struct ChannelHolder {
  std::weak_ptr<WindowRef> ref;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto ref = static_cast<ChannelHolder*>(data)->ref.lock();
  if (!ref || !ref->alive()) {
    // No window to speak for the page: still answer, with a refusal.
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), ("e" + refusal_text("")).c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  handle_message(*ref->app, ref, value, reply);
  return TRUE;
}

}  // namespace

void attach_page_channel(AppState&, const std::shared_ptr<WindowRef>& ref) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(ref->webview);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_name, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + channel_name;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), new ChannelHolder{ref},
                        [](gpointer data, GClosure*) { delete static_cast<ChannelHolder*>(data); }, GConnectFlags(0));
}

void forget_page_listeners(AppState& app, const WindowRef* ref) {
  std::erase_if(app.page_listeners, [ref](const PageListener& l) {
    auto window = l.window.lock();
    return !window || window.get() == ref;
  });
}

void deliver_event(AppState& app, const std::string* only_window, std::string_view event, const Json& payload,
                   std::string_view payload_text) {
  const std::string event_json = dump_json(Json(std::string(event)));
  const std::string payload_json = payload_text.empty() ? dump_json(payload) : std::string(payload_text);
  const auto listeners = app.page_listeners;  // a handler's effects must not disturb the walk
  for (const PageListener& l : listeners) {
    if (l.event != event) continue;
    auto window = l.window.lock();
    if (!window || !window->alive()) continue;
    if (only_window && window->label != *only_window) continue;
    // JSON text is a valid script expression; the key shows the page's script that this comes from us.
    const std::string script = "window.__zivekShellEmit&&window.__zivekShellEmit(\"" + window->key + "\"," +
                               event_json + "," + std::to_string(l.id) + "," + payload_json + ");";
    webkit_web_view_evaluate_javascript(window->webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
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
