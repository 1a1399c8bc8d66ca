// The shell's web-process extension: the page API's native end, inside the web process.
//
// The UI process cannot tell which document posted a script message; this side can. For the top
// frame of every page it runs our page API script (handed over by the UI process at start) with a
// native function that is given to that script only: no global name, nothing in sub-frames. A call
// reads, in native code at the moment it is made, the address of the document that made it (from that
// document's own Location, see document_address) and sends it with the call to the web view; the UI
// process admits the call by that address and the window's label. A call from a document that is no longer the frame's current
// one (a function kept past its document) is refused here and never sent.
//
// Events come back the same way: the UI process addresses each one to the document that listened,
// and it is handed only to that document, while it is still the one shown.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "page_protocol.h"
#include "zshell/gobject.h"

namespace {

using zshell::OwnedBytes;
using zshell::OwnedError;
using zshell::OwnedObject;
using zshell::OwnedText;

// Set by CMake for both sides; an extension of another build installs nothing.
constexpr const char* protocol = ZSHELL_PAGE_PROTOCOL;
using zshell::protocol::bytes_call_message;
using zshell::protocol::call_message;
using zshell::protocol::event_message;

std::string g_script;        // the page API script: an expression giving function(post) -> deliver
std::uint64_t g_nonce = 0;   // this process's share of document ids (ids are unique across processes)
std::uint64_t g_next_doc = 0;

// What one document's native function knows. Weak references: the page and its frames belong to
// WebKit and may go before the document's script objects are collected.
struct DocState {
  GWeakRef page;
  GWeakRef frame;
  std::uint64_t doc = 0;
};

void free_doc(gpointer data) {
  auto* d = static_cast<DocState*>(data);
  g_weak_ref_clear(&d->page);
  g_weak_ref_clear(&d->frame);
  delete d;
}

// The current document of a page that may receive events: its id and its deliver function.
struct PageDoc {
  std::uint64_t doc = 0;
  GWeakRef frame;
  OwnedObject<JSCValue> deliver;  // dropped when the next document of the top frame begins
};

void free_page_doc(gpointer data) {
  auto* p = static_cast<PageDoc*>(data);
  p->deliver.reset();
  g_weak_ref_clear(&p->frame);
  delete p;
}

constexpr const char* page_doc_key = "zshell-page-doc";

// Text of a script value as valid UTF-8 without NUL, so that it travels as a GVariant string; a
// command name changed here matches no command. (The address is a URL, always ASCII.)
std::string clean_text(JSCValue* value) {
  std::string text;
  if (const OwnedBytes bytes(jsc_value_to_string_as_bytes(value)); bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    if (data) text.assign(data, size);
  }
  if (text.find('\0') == std::string::npos && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text;
  }
  for (char& c : text) {
    if (c == '\0') c = '?';
  }
  const OwnedText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(valid.get());
}

void answer(JSCValue* callback, bool ok, const char* text) {
  const OwnedObject<JSCValue> result(
      jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING, text, G_TYPE_NONE));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const OwnedObject<JSCValue> callback(static_cast<JSCValue*>(data));  // the reference taken for the call
  OwnedError error;
  const OwnedObject<WebKitUserMessage> reply(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
  GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(params, "(b&s)", &ok, &text);
    answer(callback.get(), ok, text);
  } else {
    // The view is gone or did not answer: the page's promise still settles.
    answer(callback.get(), false, error ? error->message : "no answer from the shell");
  }
}

// The address of the document whose realm `context` is, as its own Location gives it. Location and its
// href are unforgeable (no page script can redefine or shadow them), and they follow the document, not
// the frame: while a navigation is pending they still give the document that is shown, whereas the
// frame's address (webkit_frame_get_uri) already gives the pending target, and a page calling then
// must not borrow it.
std::string document_address(JSCContext* context) {
  std::string address;
  {
    const OwnedObject<JSCValue> global(jsc_context_get_global_object(context));
    const OwnedObject<JSCValue> location(global ? jsc_value_object_get_property(global.get(), "location") : nullptr);
    const OwnedObject<JSCValue> href(location && jsc_value_is_object(location.get())
                                         ? jsc_value_object_get_property(location.get(), "href")
                                         : nullptr);
    if (href && jsc_value_is_string(href.get())) {
      const OwnedText text(jsc_value_to_string(href.get()));
      address = text ? text.get() : "";
    }
  }
  // Whatever a getter did, a thrown exception is not left for the page's next script.
  jsc_context_clear_exception(context);
  return address;
}

// post(command, body, callback): body is JSON text, or an ArrayBuffer or typed array for a raw body.
// callback(ok, text) receives the answer: JSON text of the value, or the error text.
void native_post(JSCValue* command, JSCValue* body, JSCValue* callback, gpointer data) {
  auto* d = static_cast<DocState*>(data);
  if (!jsc_value_is_function(callback)) return;
  const OwnedObject<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&d->page)));
  bool current = false;
  std::string address;
  if (const OwnedObject<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&d->frame)));
      page && frame && webkit_frame_is_main_frame(frame.get())) {
    // The caller's document must still be the one the frame shows: its realm is the frame's realm.
    JSCContext* caller = jsc_context_get_current();
    const OwnedObject<JSCContext> shown(
        webkit_frame_get_js_context_for_script_world(frame.get(), webkit_script_world_get_default()));
    current = caller != nullptr && caller == shown.get();
    if (current) address = document_address(caller);
  }
  const std::string name = clean_text(command);
  if (!current) {
    answer(callback, false, zshell::protocol::refusal_text(name).c_str());
    return;
  }
  // The body travels as bytes, without a copy of its own here: JSON text (checked by the UI process's
  // JSON reader, which takes nothing but valid UTF-8 JSON), or a raw byte body.
  GVariant* payload = nullptr;
  const char* kind = call_message;
  if (jsc_value_is_array_buffer(body) || jsc_value_is_typed_array(body)) {
    kind = bytes_call_message;
    gsize size = 0;
    const void* bytes = nullptr;
    if (jsc_value_is_array_buffer(body)) {
      bytes = jsc_value_array_buffer_get_data(body, &size);
    } else {
      bytes = jsc_value_typed_array_get_data(body, nullptr);
      size = jsc_value_typed_array_get_size(body);  // in bytes, whatever the element type
    }
    payload = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes ? bytes : "", bytes ? size : 0, 1);
  } else {
    OwnedBytes text(jsc_value_to_string_as_bytes(body));
    if (!text) text.reset(g_bytes_new(nullptr, 0));
    payload = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text.get(), TRUE);
  }
  WebKitUserMessage* message =
      webkit_user_message_new(kind, g_variant_new("(sts@ay)", address.c_str(), d->doc, name.c_str(), payload));
  webkit_web_page_send_message_to_view(page.get(), message, nullptr, on_reply, g_object_ref(callback));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  if (!webkit_frame_is_main_frame(frame) || g_script.empty()) return;
  const OwnedObject<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;

  auto* d = new DocState;
  g_weak_ref_init(&d->page, page);
  g_weak_ref_init(&d->frame, frame);
  d->doc = g_nonce | (++g_next_doc & 0xFFFFFFFFu);
  const OwnedObject<JSCValue> post(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(native_post), d, free_doc,
                                                          G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                                          JSC_TYPE_VALUE));
  const OwnedObject<JSCValue> install(
      jsc_context_evaluate(context.get(), g_script.data(), static_cast<gssize>(g_script.size())));
  OwnedObject<JSCValue> deliver;
  if (install && jsc_value_is_function(install.get())) {
    deliver.reset(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_NONE));
  }
  auto* current = new PageDoc;
  current->doc = d->doc;
  g_weak_ref_init(&current->frame, frame);
  if (deliver && jsc_value_is_function(deliver.get())) current->deliver = std::move(deliver);
  deliver.reset();
  // The page's previous document gets no more events from here on.
  g_object_set_data_full(G_OBJECT(page), page_doc_key, current, free_page_doc);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message) {
  if (std::strcmp(webkit_user_message_get_name(message), event_message) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tsts)"))) return TRUE;
  guint64 doc = 0, id = 0;
  const char* event = nullptr;
  const char* payload = nullptr;
  g_variant_get(params, "(t&st&s)", &doc, &event, &id, &payload);
  auto* current = static_cast<PageDoc*>(g_object_get_data(G_OBJECT(page), page_doc_key));
  if (!current || current->doc != doc || !current->deliver) return TRUE;
  // Only while that document is the one shown (not one kept in the back-forward cache meanwhile).
  JSCContext* context = jsc_value_get_context(current->deliver.get());
  bool shown = false;
  if (const OwnedObject<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&current->frame))); frame) {
    const OwnedObject<JSCContext> now(
        webkit_frame_get_js_context_for_script_world(frame.get(), webkit_script_world_get_default()));
    shown = now.get() == context;
  }
  if (!shown) return TRUE;
  OwnedObject<JSCValue> value(jsc_value_new_from_json(context, payload));
  if (!value) value.reset(jsc_value_new_null(context));
  const OwnedObject<JSCValue> result(jsc_value_function_call(current->deliver.get(), G_TYPE_STRING, event,
                                                             G_TYPE_DOUBLE, static_cast<double>(id), JSC_TYPE_VALUE,
                                                             value.get(), G_TYPE_NONE));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page) {
  zshell::connect(page, "user-message-received", on_page_message);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) return;
  const char* tag = nullptr;
  const char* script = nullptr;
  g_variant_get(data, "(&s&s)", &tag, &script);
  if (std::strcmp(tag, protocol) != 0) return;  // a UI process of another build: no page API at all
  g_script = script;
  // High half random per process, low half counted: ids of documents in different web processes differ.
  g_nonce = static_cast<std::uint64_t>(g_random_int()) << 32;
  zshell::connect(extension, "page-created", on_page_created);
  zshell::connect(webkit_script_world_get_default(), "window-object-cleared", on_window_object_cleared);
}
