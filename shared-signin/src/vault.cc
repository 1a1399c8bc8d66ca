// The shared record's entry in the Secret Service (libsecret).
//
// Other desktop apps of the platform store and look up the same item by its three attributes
// "service", "username" and "target" only. libsecret would add its schema name ("xdg:schema") to
// every search unless the schema says SECRET_SCHEMA_DONT_MATCH_NAME, and then it would never find an
// item that another program stored.
//
// Every call here is bounded. The keyring daemon can be stopped, busy or waiting for a person at an
// unlock prompt that nobody answers; libsecret and GDBus would wait 25 s per call, or for ever for a
// prompt. So each operation runs under a deadline that cancels its calls (a cancelled D-Bus call
// returns at once), and nothing here ever prompts unless vault_unlock is asked to.
//
// The session bus is looked for here before GLib is asked: with no bus address GLib would
// "autolaunch" a private bus through X11 (and its activation a keyring daemon of its own), which
// answers with an empty store while the user's real keyring holds the record. No bus found means no
// store.
//
// One bus connection and one Secret Service session are kept for the process and shared by all
// threads (opening a session costs a key exchange); every operation still searches afresh and works
// on item handles of its own. A keyring daemon that went away or was replaced is noticed by its bus
// name's owner, and the session is opened again.
#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "internal.h"
#include "zbase/utf8.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* item_target = "default";
constexpr const char* item_application = "zsignin";
constexpr const char* client_name = "zsignin libsecret";
constexpr const char* client_version = "0.1.0";
constexpr const char* secrets_bus_name = "org.freedesktop.secrets";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "ir.zivek.desktop.Signin",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Objects here are owned through GLib's own cleanup for their type (g_autoptr, g_autofree,
// g_autolist). The two that outlive a scope (the kept service, a deadline's cancellable) are held by a
// unique_ptr that drops its reference.
struct ObjectDrop {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDrop>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectDrop>;

// A store error for humans: what failed and the library's message (never a secret). Takes raw.
StoreError store_error(const char* what, GError* raw) {
  g_autoptr(GError) error = raw;
  std::string text = what;
  if (error && error->message) {
    text += ": ";
    text += error->message;
  }
  return StoreError{std::move(text)};
}

// The attributes that find the item: the three that every app of the platform uses. The caller owns
// the table (its keys and values go with it).
GHashTable* lookup_attributes(const VaultNames& names) {
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("service"), g_strdup(names.service.c_str()));
  g_hash_table_insert(attrs, g_strdup("username"), g_strdup(names.account.c_str()));
  g_hash_table_insert(attrs, g_strdup("target"), g_strdup(item_target));
  return attrs;
}

// A cancellable that is cancelled when the deadline passes, by a watch thread of its own that ends as
// soon as the operation does. The calls given this cancellable then return G_IO_ERROR_CANCELLED.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds bound)
      : when_(Clock::now() + bound), cancellable_(g_cancellable_new()) {
    try {
      // The watch thread holds a reference of its own (dropped with the thread's function, also when
      // the thread cannot be started).
      watch_ = std::thread([this, cancellable = CancellablePtr(G_CANCELLABLE(g_object_ref(cancellable_.get()))),
                            when = when_] {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_until(lock, when, [this] { return done_; })) g_cancellable_cancel(cancellable.get());
      });
    } catch (const std::system_error&) {
      // No thread to watch the time: the operation is not started at all rather than unbounded.
      g_cancellable_cancel(cancellable_.get());
    }
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (watch_.joinable()) watch_.join();
  }
  GCancellable* cancellable() const { return cancellable_.get(); }
  Clock::time_point when() const { return when_; }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  Clock::time_point when_;
  CancellablePtr cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watch_;
};

// An error of a call made under deadline: the deadline's own words when it was the deadline that
// ended the call. Takes raw.
StoreError call_error(const char* what, GError* raw, const Deadline& deadline) {
  g_autoptr(GError) error = raw;
  if (deadline.passed()) return StoreError{std::string(what) + ": the secret store did not answer in time"};
  return store_error(what, g_steal_pointer(&error));
}

// The process's Secret Service session. Guarded by mutex; calls on a service taken from it need no
// lock (GDBus and libsecret's service object are safe to share between threads).
struct StoreLink {
  std::timed_mutex mutex;
  ServicePtr service;
  std::string owner;  // the unique bus name that holds the service's session
};

StoreLink& link() {
  static StoreLink* l = new StoreLink;  // lives as long as the process; never destroyed at exit
  return *l;
}

// The unique name that owns the Secret Service's bus name now; empty when nobody does.
std::string current_owner(GDBusConnection* bus, const Deadline& deadline, GError** error) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", secrets_bus_name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(),
      error);
  if (!reply) {
    if (*error && g_dbus_error_is_remote_error(*error)) {
      g_autofree gchar* name = g_dbus_error_get_remote_error(*error);
      const bool no_owner = name && g_str_equal(name, "org.freedesktop.DBus.Error.NameHasNoOwner");
      if (no_owner) {
        g_clear_error(error);
        return {};
      }
    }
    return {};
  }
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  return owner ? owner : "";
}

// The service with an open session, reached within the deadline: the kept one while the same daemon
// still owns the name on a connection that is still open, else a new one.
zbase::Result<ServicePtr, StoreError> reach_service(const Deadline& deadline) {
  using R = zbase::Result<ServicePtr, StoreError>;
  // libsecret connects through GLib's shared session bus, which would autolaunch a bus when it finds
  // no address: it is only asked when a bus is there to be found.
  if (!session_bus_address()) return R::fail({"no session bus"});
  StoreLink& l = link();
  std::unique_lock lock(l.mutex, std::defer_lock);
  if (!lock.try_lock_until(deadline.when())) return R::fail({"the secret store did not answer in time"});

  if (l.service) {
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(l.service.get()));
    g_autoptr(GError) error = nullptr;
    const std::string owner = g_dbus_connection_is_closed(bus) ? std::string() : current_owner(bus, deadline, &error);
    if (error) {
      l.service.reset();
      return R::fail(call_error("session bus failed", g_steal_pointer(&error), deadline));
    }
    if (!owner.empty() && owner == l.owner)
      return R::ok(ServicePtr(static_cast<SecretService*>(g_object_ref(l.service.get()))));
    l.service.reset();
  }
  g_autoptr(GError) open_error = nullptr;
  // Our own service object (not libsecret's process-wide one), kept here for the next operations.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    deadline.cancellable(), &open_error);
  if (!service) return R::fail(call_error("secret service unreachable", g_steal_pointer(&open_error), deadline));
  l.service.reset(service);
  // GLib's shared bus connection would end the whole program when the bus goes away.
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Activation may have started the daemon just now: ask who holds the name that served the session.
  g_autoptr(GError) error = nullptr;
  l.owner = current_owner(bus, deadline, &error);
  if (error || l.owner.empty()) {
    l.service.reset();
    return R::fail(call_error("session bus failed", g_steal_pointer(&error), deadline));
  }
  return R::ok(ServicePtr(static_cast<SecretService*>(g_object_ref(service))));
}

// After a failed call the daemon may be gone or replaced: the next operation reaches it afresh.
void forget_service() {
  StoreLink& l = link();
  std::lock_guard lock(l.mutex);
  l.service.reset();
}

// Every item carrying the three attributes, locked ones included; with load_secrets the secrets of the
// unlocked ones. Never unlocks anything. The caller owns the list and its items (g_autolist).
zbase::Result<GList*, StoreError> find_items(SecretService* service, const VaultNames& names, bool load_secrets,
                                             const Deadline& deadline) {
  using R = zbase::Result<GList*, StoreError>;
  g_autoptr(GHashTable) attrs = lookup_attributes(names);
  g_autoptr(GError) error = nullptr;
  const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  g_autolist(SecretItem) found = secret_service_search_sync(
      service, schema(), attrs, static_cast<SecretSearchFlags>(flags), deadline.cancellable(), &error);
  if (error) {
    forget_service();
    return R::fail(call_error("secret service search failed", g_steal_pointer(&error), deadline));
  }
  return R::ok(static_cast<GList*>(g_steal_pointer(&found)));
}

// The collection that receives a new item, or nothing (null) when the store has none under that
// alias. The caller owns it (g_autoptr).
zbase::Result<SecretCollection*, StoreError> default_collection(SecretService* service, const Deadline& deadline) {
  using R = zbase::Result<SecretCollection*, StoreError>;
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
  if (error) {
    forget_service();
    return R::fail(call_error("secret service has no default collection", g_steal_pointer(&error), deadline));
  }
  return R::ok(static_cast<SecretCollection*>(g_steal_pointer(&collection)));
}

// The Secret Service's unlock with its prompt, made here rather than by libsecret so that a prompt
// nobody answers is dismissed at the deadline and nothing else is left waiting for it. True when every
// path is unlocked.
bool unlock_with_prompt(GDBusConnection* bus, const std::vector<std::string>& paths, const Deadline& deadline) {
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  for (const std::string& path : paths) g_variant_builder_add(&objects, "o", path.c_str());
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, secrets_bus_name, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Unlock",
      g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(),
      nullptr);
  if (!reply) {
    forget_service();
    return false;
  }
  g_autoptr(GVariant) unlocked = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(@ao&o)", &unlocked, &prompt);
  const std::string prompt_path = prompt ? prompt : "/";
  const gsize unlocked_now = g_variant_n_children(unlocked);
  if (prompt_path == "/") return unlocked_now >= paths.size();

  struct Waiting {
    bool completed = false;
    bool dismissed = true;
    bool timed_out = false;
    bool unsubscribed = false;
  } waiting;
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // Subscribed before the prompt is shown, so that its answer cannot be missed.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.Secret.Prompt", "Completed", prompt_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto* w = static_cast<Waiting*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
        gboolean dismissed = TRUE;
        g_variant_get(parameters, "(bv)", &dismissed, nullptr);
        w->completed = true;
        w->dismissed = dismissed;
      },
      &waiting, [](gpointer data) { static_cast<Waiting*>(data)->unsubscribed = true; });
  g_autoptr(GVariant) shown = g_dbus_connection_call_sync(
      bus, secrets_bus_name, prompt_path.c_str(), "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), nullptr);
  if (shown) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.when() - Clock::now()).count();
    g_autoptr(GSource) timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(left, 0)));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          static_cast<Waiting*>(data)->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        &waiting, nullptr);
    g_source_attach(timer, context);
    while (!waiting.completed && !waiting.timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
  }
  if (!waiting.completed) {
    // Nobody answered: take the prompt off the screen. Its own short deadline: the daemon may be the
    // one that is not answering.
    Deadline dismiss(std::chrono::milliseconds(1000));
    g_autoptr(GVariant) gone =
        g_dbus_connection_call_sync(bus, secrets_bus_name, prompt_path.c_str(), "org.freedesktop.Secret.Prompt",
                                    "Dismiss", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, dismiss.cancellable(),
                                    nullptr);
    (void)gone;  // the answer does not matter: the prompt is gone or its daemon is
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  while (!waiting.unsubscribed) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  return waiting.completed && !waiting.dismissed;
}

StoreError locked_error() { return StoreError{"the secret store is locked"}; }

}  // namespace

namespace detail {

std::optional<std::string> bus_address_from(const char* env_address, const char* runtime_dir, uid_t uid) {
  if (env_address && *env_address) {
    // GLib tries the entries in turn: one that starts a bus ("autolaunch:", or launchd's) could be
    // reached, so such an address counts as no bus at all, as does "disabled:", which says so.
    std::string_view rest(env_address);
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const std::string_view entry = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (entry.starts_with("autolaunch:") || entry.starts_with("launchd:") || entry.starts_with("disabled:"))
        return std::nullopt;
    }
    return std::string(env_address);
  }
  if (!runtime_dir || !*runtime_dir) return std::nullopt;
  const std::string socket = std::string(runtime_dir) + "/bus";
  struct stat st {};
  if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid) return std::nullopt;
  g_autofree gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  return std::string("unix:path=") + escaped;
}

}  // namespace detail

void detail::vault_warm_up() {
  Deadline deadline(store_reply_bound);
  (void)reach_service(deadline);
}

std::optional<std::string> session_bus_address() {
  return detail::bus_address_from(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"),
                                  ::geteuid());
}

struct VaultEntry::Impl {
  VaultNames names;
  ServicePtr service;
};

VaultEntry::VaultEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VaultEntry::VaultEntry(VaultEntry&&) noexcept = default;
VaultEntry& VaultEntry::operator=(VaultEntry&&) noexcept = default;
VaultEntry::~VaultEntry() = default;

zbase::Result<VaultEntry, StoreError> vault_entry(const VaultNames& names) {
  Deadline deadline(store_reply_bound);
  auto service = reach_service(deadline);
  if (!service) return zbase::Result<VaultEntry, StoreError>::fail(service.error());
  auto impl = std::make_unique<VaultEntry::Impl>();
  impl->names = names;
  impl->service = std::move(service.value());
  return zbase::Result<VaultEntry, StoreError>::ok(VaultEntry(std::move(impl)));
}

std::variant<std::string, NoRecord, StoreError> VaultEntry::read_secret() {
  Deadline deadline(store_reply_bound);
  auto found = find_items(impl_->service.get(), impl_->names, true, deadline);
  if (!found) return found.error();
  g_autolist(SecretItem) list = found.value();
  if (!list) return NoRecord{};
  // The first unlocked item with its secret; only locked ones: the store cannot be read now.
  SecretItem* item = nullptr;
  for (GList* l = list; l; l = l->next) {
    if (!secret_item_get_locked(static_cast<SecretItem*>(l->data))) {
      item = static_cast<SecretItem*>(l->data);
      break;
    }
  }
  if (!item) return locked_error();
  g_autoptr(SecretValue) value = secret_item_get_secret(item);
  if (!value) {
    g_autoptr(GError) error = nullptr;
    if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error)) {
      forget_service();
      return call_error("secret service could not load the secret", g_steal_pointer(&error), deadline);
    }
    value = secret_item_get_secret(item);
    if (!value) return StoreError{"secret service gave no secret"};
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string text(data ? data : "", data ? length : 0);
  if (!zbase::is_utf8(text)) return StoreError{"stored secret is not UTF-8 text"};
  return text;
}

zbase::Status<StoreError> VaultEntry::set_secret(std::string_view text) {
  using R = zbase::Status<StoreError>;
  Deadline deadline(store_reply_bound);
  SecretService* service = impl_->service.get();
  g_autoptr(SecretValue) value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  auto found = find_items(service, impl_->names, false, deadline);
  if (!found) return R::fail(found.error());
  g_autolist(SecretItem) list = found.value();
  if (list) {
    // Another program may have made the item with other extra attributes, so a plain store would add
    // a second item beside it. Give every matching item the new secret instead; a locked one would
    // ask for a prompt, so none is touched unless all can be.
    for (GList* l = list; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return R::fail(locked_error());
    for (GList* l = list; l; l = l->next) {
      g_autoptr(GError) error = nullptr;
      if (!secret_item_set_secret_sync(static_cast<SecretItem*>(l->data), value, deadline.cancellable(), &error)) {
        forget_service();
        return R::fail(call_error("secret service could not replace the secret", g_steal_pointer(&error), deadline));
      }
    }
    return R::ok();
  }
  // libsecret would unlock a locked collection with a prompt before storing: look first.
  auto found_collection = default_collection(service, deadline);
  if (!found_collection) return R::fail(found_collection.error());
  g_autoptr(SecretCollection) collection = found_collection.value();
  if (!collection) return R::fail({"the secret store has no default collection"});
  if (secret_collection_get_locked(collection)) return R::fail(locked_error());
  g_autoptr(GHashTable) attrs = lookup_attributes(impl_->names);
  g_hash_table_insert(attrs, g_strdup("application"), g_strdup(item_application));
  g_autofree gchar* label = g_strdup_printf("%s@%s:%s (%s %s)", impl_->names.account.c_str(),
                                            impl_->names.service.c_str(), item_target, client_name, client_version);
  g_autoptr(GError) error = nullptr;
  const gboolean ok = secret_service_store_sync(service, schema(), attrs, SECRET_COLLECTION_DEFAULT, label, value,
                                                deadline.cancellable(), &error);
  if (!ok) {
    forget_service();
    return R::fail(call_error("secret service could not store the secret", g_steal_pointer(&error), deadline));
  }
  return R::ok();
}

zbase::Status<StoreError> VaultEntry::delete_item() {
  using R = zbase::Status<StoreError>;
  Deadline deadline(store_reply_bound);
  auto found = find_items(impl_->service.get(), impl_->names, false, deadline);
  if (!found) return R::fail(found.error());
  g_autolist(SecretItem) list = found.value();
  for (GList* l = list; l; l = l->next)
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return R::fail(locked_error());
  for (GList* l = list; l; l = l->next) {
    g_autoptr(GError) error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), deadline.cancellable(), &error)) {
      forget_service();
      return R::fail(call_error("secret service could not delete the item", g_steal_pointer(&error), deadline));
    }
  }
  return R::ok();
}

zbase::Status<StoreError> vault_unlock(const VaultNames& names, std::chrono::milliseconds unlock_wait, bool for_write) {
  using R = zbase::Status<StoreError>;
  ServicePtr service;
  g_autolist(SecretItem) items = nullptr;
  g_autoptr(SecretCollection) collection = nullptr;
  g_autoptr(GList) locked = nullptr;  // its data borrowed from items and collection
  {
    Deadline deadline(store_reply_bound);
    auto reached = reach_service(deadline);
    if (!reached) return R::fail(reached.error());
    service = std::move(reached.value());
    auto found = find_items(service.get(), names, false, deadline);
    if (!found) return R::fail(found.error());
    items = found.value();
    for (GList* l = items; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) locked = g_list_prepend(locked, l->data);
    if (for_write && !items) {
      auto c = default_collection(service.get(), deadline);
      if (!c) return R::fail(c.error());
      collection = c.value();
      if (!collection) return R::fail({"the secret store has no default collection"});
      if (secret_collection_get_locked(collection)) locked = g_list_prepend(locked, collection);
    }
  }
  if (!locked) return R::ok();
  std::vector<std::string> paths;
  for (GList* l = locked; l; l = l->next) paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
  if (unlock_wait.count() <= 0) return R::fail(locked_error());
  // The only wait for a person: the unlock prompt, dismissed when nobody answers in time.
  Deadline deadline(unlock_wait);
  if (!unlock_with_prompt(g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())), paths, deadline)) {
    return R::fail(deadline.passed() ? StoreError{"nobody answered the unlock prompt in time"} : locked_error());
  }
  return R::ok();
}

zbase::Status<StoreError> vault_store(const VaultNames& names, std::string_view text) {
  auto entry = vault_entry(names);
  if (!entry) return zbase::Status<StoreError>::fail(entry.error());
  return entry->set_secret(text);
}

zbase::Status<StoreError> vault_delete(const VaultNames& names) {
  auto entry = vault_entry(names);
  if (!entry) return zbase::Status<StoreError>::fail(entry.error());
  return entry->delete_item();
}

std::variant<SharedRecord, NoRecord, StoreError> read_shared_record(const VaultNames& names) {
  auto entry = vault_entry(names);
  if (!entry) return entry.error();
  auto secret = entry->read_secret();
  if (auto* error = std::get_if<StoreError>(&secret)) return std::move(*error);
  if (std::holds_alternative<NoRecord>(secret)) return NoRecord{};
  auto record = parse_shared_record(std::get<std::string>(secret));
  if (!record) return NoRecord{};
  return std::move(*record);
}

}  // namespace zsignin
