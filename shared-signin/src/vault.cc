// The shared record's entry in the Secret Service (libsecret).
//
// Other desktop apps of the platform store and look up the same item by its three attributes
// "service", "username" and "target" only. libsecret would add its schema name ("xdg:schema") to
// every search unless the schema says SECRET_SCHEMA_DONT_MATCH_NAME, and then it would never find an
// item that another program stored.
#include <libsecret/secret.h>

#include <memory>

#include "internal.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace {

constexpr const char* kTarget = "default";
constexpr const char* kApplication = "zsignin";
constexpr const char* kClientName = "zsignin libsecret";
constexpr const char* kClientVersion = "0.1.0";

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
struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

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

}  // namespace

struct VaultEntry::Impl {
  VaultNames names;
  SecretService* service = nullptr;
  ~Impl() {
    if (service) g_object_unref(service);
  }

  // Every item carrying the three attributes, unlocked. An empty list when there is none.
  Result<std::shared_ptr<ItemList>, StoreError> find(bool load_secrets) {
    HashPtr attrs = lookup_attributes(names);
    GError* error = nullptr;
    const int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GList* found = secret_service_search_sync(service, schema(), attrs.get(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, &error);
    if (error) {
      g_list_free_full(found, g_object_unref);
      return Result<std::shared_ptr<ItemList>, StoreError>::fail(store_error("secret service search failed", error));
    }
    auto items = std::make_shared<ItemList>();
    items->list = found;
    return Result<std::shared_ptr<ItemList>, StoreError>::ok(std::move(items));
  }
};

VaultEntry::VaultEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VaultEntry::VaultEntry(VaultEntry&&) noexcept = default;
VaultEntry& VaultEntry::operator=(VaultEntry&&) noexcept = default;
VaultEntry::~VaultEntry() = default;

Result<VaultEntry, StoreError> vault_entry(const VaultNames& names) {
  GError* error = nullptr;
  // A service object of our own (not libsecret's process-wide one), dropped with the entry.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    nullptr, &error);
  if (!service) return Result<VaultEntry, StoreError>::fail(store_error("secret service unreachable", error));
  if (error) g_error_free(error);
  auto impl = std::make_unique<VaultEntry::Impl>();
  impl->names = names;
  impl->service = service;
  return Result<VaultEntry, StoreError>::ok(VaultEntry(std::move(impl)));
}

std::variant<std::string, NoRecord, StoreError> VaultEntry::read_secret() {
  auto found = impl_->find(true);
  if (!found) return found.error();
  GList* list = found.value()->list;
  if (!list) return NoRecord{};
  auto* item = static_cast<SecretItem*>(list->data);
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) {
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error))
      return store_error("secret service could not load the secret", error);
    value.reset(secret_item_get_secret(item));
    if (!value) return StoreError{"secret service gave no secret"};
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  std::string text(data ? data : "", data ? length : 0);
  if (!detail::is_utf8(text)) return StoreError{"stored secret is not UTF-8 text"};
  return text;
}

Result<Done, StoreError> VaultEntry::set_secret(std::string_view text) {
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  auto found = impl_->find(false);
  if (!found) return Result<Done, StoreError>::fail(found.error());
  GList* list = found.value()->list;
  if (list) {
    // Another program may have made the item with other extra attributes, so a plain store would add
    // a second item beside it. Give every matching item the new secret instead.
    for (GList* l = list; l; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_set_secret_sync(static_cast<SecretItem*>(l->data), value.get(), nullptr, &error))
        return Result<Done, StoreError>::fail(store_error("secret service could not replace the secret", error));
    }
    return Result<Done, StoreError>::ok(Done{});
  }
  HashPtr attrs = lookup_attributes(impl_->names);
  g_hash_table_insert(attrs.get(), g_strdup("application"), g_strdup(kApplication));
  gchar* label = g_strdup_printf("%s@%s:%s (%s %s)", impl_->names.account.c_str(), impl_->names.service.c_str(),
                                 kTarget, kClientName, kClientVersion);
  GError* error = nullptr;
  const gboolean ok = secret_service_store_sync(impl_->service, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                label, value.get(), nullptr, &error);
  g_free(label);
  if (!ok) return Result<Done, StoreError>::fail(store_error("secret service could not store the secret", error));
  return Result<Done, StoreError>::ok(Done{});
}

Result<Done, StoreError> VaultEntry::delete_item() {
  auto found = impl_->find(false);
  if (!found) return Result<Done, StoreError>::fail(found.error());
  for (GList* l = found.value()->list; l; l = l->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
      return Result<Done, StoreError>::fail(store_error("secret service could not delete the item", error));
  }
  return Result<Done, StoreError>::ok(Done{});
}

Result<Done, StoreError> vault_store(const VaultNames& names, std::string_view text) {
  auto entry = vault_entry(names);
  if (!entry) return Result<Done, StoreError>::fail(entry.error());
  return entry->set_secret(text);
}

Result<Done, StoreError> vault_delete(const VaultNames& names) {
  auto entry = vault_entry(names);
  if (!entry) return Result<Done, StoreError>::fail(entry.error());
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
