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

constexpr const char* kTarget = "default";
constexpr const char* kApplication = "zsignin";
constexpr const char* kClientName = "zsignin libsecret";
constexpr const char* kClientVersion = "0.1.0";
constexpr const char* kSecretsName = "org.freedesktop.secrets";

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

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct ItemList {
  GList* list = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// A store error for humans: what failed and the library's message (never a secret).
StoreError store_error(const char* what, GError* raw) {
  ErrorPtr error(raw);
  std::string text = what;
  if (error && error->message) {
    text += ": ";
    text += error->message;
  }
  return StoreError{std::move(text)};
}

// The attributes that find the item: the three that every app of the platform uses.
HashPtr lookup_attributes(const VaultNames& names) {
  HashPtr attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(names.service.c_str()));
  g_hash_table_insert(attrs.get(), g_strdup("username"), g_strdup(names.account.c_str()));
  g_hash_table_insert(attrs.get(), g_strdup("target"), g_strdup(kTarget));
  return attrs;
}

// A cancellable that is cancelled when the deadline passes, by a watch thread of its own that ends as
// soon as the operation does. The calls given this cancellable then return G_IO_ERROR_CANCELLED.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds bound)
      : when_(Clock::now() + bound), cancellable_(g_cancellable_new()) {
    g_object_ref(cancellable_);  // the watch thread's reference
    try {
      watch_ = std::thread([this, cancellable = cancellable_, when = when_] {
        {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_until(lock, when, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }
        g_object_unref(cancellable);
      });
    } catch (const std::system_error&) {
      // No thread to watch the time: the operation is not started at all rather than unbounded.
      g_cancellable_cancel(cancellable_);
      g_object_unref(cancellable_);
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
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }
  Clock::time_point when() const { return when_; }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  Clock::time_point when_;
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watch_;
};

// An error of a call made under deadline: the deadline's own words when it was the deadline that
// ended the call.
StoreError call_error(const char* what, GError* raw, const Deadline& deadline) {
  if (deadline.passed()) {
    ErrorPtr drop(raw);
    return StoreError{std::string(what) + ": the secret store did not answer in time"};
  }
  return store_error(what, raw);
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
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), error);
  if (!reply) {
    if (*error && g_dbus_error_is_remote_error(*error)) {
      gchar* name = g_dbus_error_get_remote_error(*error);
      const bool no_owner = name && g_str_equal(name, "org.freedesktop.DBus.Error.NameHasNoOwner");
      g_free(name);
      if (no_owner) {
        g_clear_error(error);
        return {};
      }
    }
    return {};
  }
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner ? owner : "";
  g_variant_unref(reply);
  return out;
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
    GError* error = nullptr;
    const std::string owner = g_dbus_connection_is_closed(bus) ? std::string() : current_owner(bus, deadline, &error);
    if (error) {
      l.service.reset();
      return R::fail(call_error("session bus failed", error, deadline));
    }
    if (!owner.empty() && owner == l.owner)
      return R::ok(ServicePtr(static_cast<SecretService*>(g_object_ref(l.service.get()))));
    l.service.reset();
  }
  GError* error = nullptr;
  // Our own service object (not libsecret's process-wide one), kept here for the next operations.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    deadline.cancellable(), &error);
  if (!service) return R::fail(call_error("secret service unreachable", error, deadline));
  g_clear_error(&error);
  l.service.reset(service);
  // GLib's shared bus connection would end the whole program when the bus goes away.
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Activation may have started the daemon just now: ask who holds the name that served the session.
  l.owner = current_owner(bus, deadline, &error);
  if (error || l.owner.empty()) {
    l.service.reset();
    return R::fail(call_error("session bus failed", error, deadline));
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
// unlocked ones. Never unlocks anything.
zbase::Result<std::shared_ptr<ItemList>, StoreError> find_items(SecretService* service, const VaultNames& names,
                                                         bool load_secrets, const Deadline& deadline) {
  using R = zbase::Result<std::shared_ptr<ItemList>, StoreError>;
  HashPtr attrs = lookup_attributes(names);
  GError* error = nullptr;
  const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GList* found = secret_service_search_sync(service, schema(), attrs.get(), static_cast<SecretSearchFlags>(flags),
                                            deadline.cancellable(), &error);
  if (error) {
    g_list_free_full(found, g_object_unref);
    forget_service();
    return R::fail(call_error("secret service search failed", error, deadline));
  }
  auto items = std::make_shared<ItemList>();
  items->list = found;
  return R::ok(std::move(items));
}

// The collection that receives a new item, or nothing when the store has none under that alias.
zbase::Result<std::shared_ptr<SecretCollection>, StoreError> default_collection(SecretService* service,
                                                                         const Deadline& deadline) {
  using R = zbase::Result<std::shared_ptr<SecretCollection>, StoreError>;
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
  if (error) {
    if (collection) g_object_unref(collection);
    forget_service();
    return R::fail(call_error("secret service has no default collection", error, deadline));
  }
  return R::ok(std::shared_ptr<SecretCollection>(collection, [](SecretCollection* c) {
    if (c) g_object_unref(c);
  }));
}

// The Secret Service's unlock with its prompt, made here rather than by libsecret so that a prompt
// nobody answers is dismissed at the deadline and nothing else is left waiting for it. True when every
// path is unlocked.
bool unlock_with_prompt(GDBusConnection* bus, const std::vector<std::string>& paths, const Deadline& deadline) {
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  for (const std::string& path : paths) g_variant_builder_add(&objects, "o", path.c_str());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kSecretsName, "/org/freedesktop/secrets",
                                                "org.freedesktop.Secret.Service", "Unlock",
                                                g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &error);
  if (!reply) {
    g_clear_error(&error);
    forget_service();
    return false;
  }
  GVariant* unlocked = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(@ao&o)", &unlocked, &prompt);
  const std::string prompt_path = prompt ? prompt : "/";
  const gsize unlocked_now = g_variant_n_children(unlocked);
  g_variant_unref(unlocked);
  g_variant_unref(reply);
  if (prompt_path == "/") return unlocked_now >= paths.size();

  struct Waiting {
    bool completed = false;
    bool dismissed = true;
    bool timed_out = false;
    bool unsubscribed = false;
  } waiting;
  GMainContext* context = g_main_context_new();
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
  GVariant* shown = g_dbus_connection_call_sync(bus, kSecretsName, prompt_path.c_str(), "org.freedesktop.Secret.Prompt",
                                                "Prompt", g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                -1, deadline.cancellable(), &error);
  if (shown) g_variant_unref(shown);
  g_clear_error(&error);
  if (shown) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.when() - Clock::now()).count();
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(left, 0)));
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
    g_source_unref(timer);
  }
  if (!waiting.completed) {
    // Nobody answered: take the prompt off the screen. Its own short deadline: the daemon may be the
    // one that is not answering.
    Deadline dismiss(std::chrono::milliseconds(1000));
    GVariant* gone = g_dbus_connection_call_sync(bus, kSecretsName, prompt_path.c_str(), "org.freedesktop.Secret.Prompt",
                                                 "Dismiss", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                 dismiss.cancellable(), nullptr);
    if (gone) g_variant_unref(gone);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  while (!waiting.unsubscribed) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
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
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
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
  GList* list = found.value()->list;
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
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) {
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error)) {
      forget_service();
      return call_error("secret service could not load the secret", error, deadline);
    }
    value.reset(secret_item_get_secret(item));
    if (!value) return StoreError{"secret service gave no secret"};
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  std::string text(data ? data : "", data ? length : 0);
  if (!zbase::is_utf8(text)) return StoreError{"stored secret is not UTF-8 text"};
  return text;
}

zbase::Status<StoreError> VaultEntry::set_secret(std::string_view text) {
  using R = zbase::Status<StoreError>;
  Deadline deadline(store_reply_bound);
  SecretService* service = impl_->service.get();
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  auto found = find_items(service, impl_->names, false, deadline);
  if (!found) return R::fail(found.error());
  GList* list = found.value()->list;
  if (list) {
    // Another program may have made the item with other extra attributes, so a plain store would add
    // a second item beside it. Give every matching item the new secret instead; a locked one would
    // ask for a prompt, so none is touched unless all can be.
    for (GList* l = list; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return R::fail(locked_error());
    for (GList* l = list; l; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_set_secret_sync(static_cast<SecretItem*>(l->data), value.get(), deadline.cancellable(), &error)) {
        forget_service();
        return R::fail(call_error("secret service could not replace the secret", error, deadline));
      }
    }
    return R::ok();
  }
  // libsecret would unlock a locked collection with a prompt before storing: look first.
  auto collection = default_collection(service, deadline);
  if (!collection) return R::fail(collection.error());
  if (!collection.value()) return R::fail({"the secret store has no default collection"});
  if (secret_collection_get_locked(collection.value().get())) return R::fail(locked_error());
  HashPtr attrs = lookup_attributes(impl_->names);
  g_hash_table_insert(attrs.get(), g_strdup("application"), g_strdup(kApplication));
  gchar* label = g_strdup_printf("%s@%s:%s (%s %s)", impl_->names.account.c_str(), impl_->names.service.c_str(),
                                 kTarget, kClientName, kClientVersion);
  GError* error = nullptr;
  const gboolean ok = secret_service_store_sync(service, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label,
                                                value.get(), deadline.cancellable(), &error);
  g_free(label);
  if (!ok) {
    forget_service();
    return R::fail(call_error("secret service could not store the secret", error, deadline));
  }
  return R::ok();
}

zbase::Status<StoreError> VaultEntry::delete_item() {
  using R = zbase::Status<StoreError>;
  Deadline deadline(store_reply_bound);
  auto found = find_items(impl_->service.get(), impl_->names, false, deadline);
  if (!found) return R::fail(found.error());
  for (GList* l = found.value()->list; l; l = l->next)
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return R::fail(locked_error());
  for (GList* l = found.value()->list; l; l = l->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), deadline.cancellable(), &error)) {
      forget_service();
      return R::fail(call_error("secret service could not delete the item", error, deadline));
    }
  }
  return R::ok();
}

zbase::Status<StoreError> vault_unlock(const VaultNames& names, std::chrono::milliseconds unlock_wait, bool for_write) {
  using R = zbase::Status<StoreError>;
  ServicePtr service;
  std::shared_ptr<ItemList> items;
  std::shared_ptr<SecretCollection> collection;
  GList* locked = nullptr;  // borrowed from items and collection
  {
    Deadline deadline(store_reply_bound);
    auto reached = reach_service(deadline);
    if (!reached) return R::fail(reached.error());
    service = std::move(reached.value());
    auto found = find_items(service.get(), names, false, deadline);
    if (!found) return R::fail(found.error());
    items = std::move(found.value());
    for (GList* l = items->list; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) locked = g_list_prepend(locked, l->data);
    if (for_write && !items->list) {
      auto c = default_collection(service.get(), deadline);
      if (!c) return R::fail(c.error());
      collection = std::move(c.value());
      if (!collection) return R::fail({"the secret store has no default collection"});
      if (secret_collection_get_locked(collection.get())) locked = g_list_prepend(locked, collection.get());
    }
  }
  if (!locked) return R::ok();
  std::vector<std::string> paths;
  for (GList* l = locked; l; l = l->next) paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
  g_list_free(locked);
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
