// The shared record's entry against the real Secret Service: gnome-keyring in the private session
// of tests/harness/with-session. The NoVault tests run under `with-session --no-keyring`, a bus on
// which no Secret Service exists.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <fstream>

#include "zsignin/signin.h"

namespace zsignin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Has no single quote in it, so it can be put between single quotes in a shell command as it
// stands.
const std::string record_text =
    R"({"v":1,"user_id":"user_42","refresh_token":"refresh-token-0123456789","updated_at":1700000000000})";

// Runs a shell command and gives its standard output.
std::string run(const std::string& command, int* status = nullptr) {
  // When the command cannot be started, the result is empty and status is left alone, so a caller
  // that checks status should start it at a non-zero value.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Waits for the command to end, and comes after its output is read to the end, so the command is
  // not cut off while writing. A status of 0 means it exited with 0.
  const int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// The same three pairs as in shared_attributes(), written as secret-tool arguments; the two must
// agree.
constexpr const char* attributes_text = "service ir.zivek.desktop.signin username shared target default";

// What another program finds: the secret of the item with the three attributes.
std::string lookup_by_other_program() { return run(std::string("secret-tool lookup ") + attributes_text); }

// The three attributes of the shared item, as a libsecret attribute table.
GHashTable* shared_attributes() {
  // The table gets no free functions, since its keys and values are string literals. The caller
  // owns the table and must release it.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer) "ir.zivek.desktop.signin");
  g_hash_table_insert(attrs, (gpointer) "username", (gpointer) "shared");
  g_hash_table_insert(attrs, (gpointer) "target", (gpointer) "default");
  return attrs;
}

// How many items carry the three attributes.
int item_count() {
  // Failure gives -1 rather than 0, so a test that expects no items cannot pass because the
  // service was out of reach.
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return -1;
  g_autoptr(GHashTable) attrs = shared_attributes();
  // Without SECRET_SEARCH_ALL the search returns at most one item, and a duplicate would go
  // unnoticed.
  g_autolist(GObject) items = secret_service_search_sync(service, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &error);
  return error ? -1 : static_cast<int>(g_list_length(items));
}

// A fresh directory for one test, deleted with its contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zsignin-vault.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The tests share one real keyring entry, so it is removed before and after each of them. The
// first removal also works on an empty keyring, because deleting nothing counts as success.
class Vault : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vault_delete(vault_names())); }
  // The result is dropped: a failed clean-up shows up in the next test's SetUp.
  void TearDown() override { (void)vault_delete(vault_names()); }
};

TEST_F(Vault, StoreReadDelete) {
  EXPECT_TRUE(std::holds_alternative<NoRecord>(read_shared_record(vault_names())));
  auto record = shared_record_new("user_42", "refresh-token-0123456789");
  ASSERT_TRUE(record);
  ASSERT_TRUE(vault_store(vault_names(), shared_record_to_json(*record)));

  auto read = read_shared_record(vault_names());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  EXPECT_EQ(std::get<SharedRecord>(read), *record);
  // Other programs find it by the three attributes alone.
  EXPECT_EQ(lookup_by_other_program(), shared_record_to_json(*record));

  ASSERT_TRUE(vault_delete(vault_names()));
  EXPECT_TRUE(std::holds_alternative<NoRecord>(read_shared_record(vault_names())));
  // SetUp relies on this for every test that starts with no item.
  EXPECT_TRUE(vault_delete(vault_names()));  // nothing there: still success
  EXPECT_EQ(item_count(), 0);
}

TEST_F(Vault, StoreReplacesTheSecret) {
  // "first" is no valid record: vault_store writes the text it is given, and the rules are applied
  // on reading.
  ASSERT_TRUE(vault_store(vault_names(), "first"));
  ASSERT_TRUE(vault_store(vault_names(), record_text));
  EXPECT_EQ(item_count(), 1);
  auto read = read_shared_record(vault_names());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  EXPECT_EQ(std::get<SharedRecord>(read).updated_at, 1700000000000);
}

TEST_F(Vault, FindsAnItemStoredByAnotherProgram) {
  // Starts at a failing value because run() may return without setting it.
  int status = -1;
  // The label is of no account: the item must be found by its attributes alone.
  run("printf '%s' '" + record_text + "' | secret-tool store --label=x " + attributes_text, &status);
  ASSERT_EQ(status, 0);
  auto read = read_shared_record(vault_names());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  EXPECT_EQ(std::get<SharedRecord>(read).user_id, "user_42");

  // Storing replaces that item's secret instead of adding a second item beside it.
  auto record = shared_record_new("other_user", "another-refresh-token-000");
  ASSERT_TRUE(vault_store(vault_names(), shared_record_to_json(*record)));
  EXPECT_EQ(item_count(), 1);
  EXPECT_EQ(lookup_by_other_program(), shared_record_to_json(*record));

  ASSERT_TRUE(vault_delete(vault_names()));
  EXPECT_EQ(item_count(), 0);
}

// An unreadable record counts as absent, but reading must not delete or rewrite it, as the last
// check in the loop shows.
TEST_F(Vault, AnInvalidRecordIsNoRecordAndLeftAsItIs) {
  for (const std::string text : {"garbage", R"({"v":2,"user_id":"u","refresh_token":"abcdefghijklmnop"})", ""}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(vault_store(vault_names(), text));
    EXPECT_TRUE(std::holds_alternative<NoRecord>(read_shared_record(vault_names())));
    EXPECT_EQ(lookup_by_other_program(), text);
  }
}

// Text that breaks the record rules is NoRecord, whereas bytes that are not text at all are a
// StoreError with a message. The item is stored through libsecret directly, so that it can hold
// such bytes.
TEST_F(Vault, ASecretThatIsNotUtf8IsAStoreError) {
  g_autoptr(GError) error = nullptr;
  // Storing sends a secret to the service, which needs an open session; the search in item_count()
  // does not.
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  ASSERT_TRUE(service);
  g_autoptr(GHashTable) attrs = shared_attributes();
  g_autoptr(SecretValue) value = secret_value_new("\xff\xfe{}", 4, "application/octet-stream");
  const gboolean ok = secret_service_store_sync(service, nullptr, attrs, SECRET_COLLECTION_DEFAULT, "x", value,
                                                nullptr, &error);
  ASSERT_TRUE(ok) << (error ? error->message : "");

  auto read = read_shared_record(vault_names());
  ASSERT_TRUE(std::holds_alternative<StoreError>(read));
  EXPECT_FALSE(std::get<StoreError>(read).text.empty());
}

// The first handle is destroyed at the end of the inner block. The second must still find the
// secret, so neither making nor dropping a handle may change the item.
TEST_F(Vault, EntryHandleDoesNotTouchTheItem) {
  ASSERT_TRUE(vault_store(vault_names(), record_text));
  {
    auto entry = vault_entry(vault_names());
    ASSERT_TRUE(entry);
  }
  auto entry = vault_entry(vault_names());
  ASSERT_TRUE(entry);
  auto secret = entry->read_secret();
  ASSERT_TRUE(std::holds_alternative<std::string>(secret));
  EXPECT_EQ(std::get<std::string>(secret), record_text);
}

TEST_F(Vault, SignOutEverywhere) {
  TempDir tmp;
  // Not created yet: signing out has to make the directory before it can leave a stamp there.
  const fs::path dir = tmp.path() / "signin";

  // No record: no request, the entry delete succeeds, the stamp is written.
  auto context = signin_context(dir);
  context.client.origin = "https://127.0.0.1:1";  // nothing listens: a logout would fail at once
  const auto before = now_millis();
  auto none = sign_out_everywhere(context);
  ASSERT_TRUE(none);
  // The value tells whether a record was there to remove: false here, true in the second round.
  EXPECT_FALSE(none.value());
  const auto first = read_signed_out_at(dir);
  EXPECT_GE(first, before);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));

  // A record: removed, whatever the logout request met; the stamp moves forward.
  ASSERT_TRUE(vault_store(vault_names(), record_text));
  auto some = sign_out_everywhere(context);
  ASSERT_TRUE(some);
  EXPECT_TRUE(some.value());
  EXPECT_EQ(item_count(), 0);
  // Strictly greater, so a second sign-out must not leave the old stamp standing.
  EXPECT_GT(read_signed_out_at(dir), first);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(Vault, SignOutEverywhereBusy) {
  // Declared before the lock, so it is destroyed after it: the lock is let go before its directory
  // is removed.
  TempDir tmp;
  ASSERT_TRUE(vault_store(vault_names(), record_text));
  // Held until the test ends, so the sign-out below has to wait for a lock taken in this same
  // process.
  auto held = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(held);
  auto context = signin_context(tmp.path());
  // Bounds the time the sign-out waits before it gives up as busy.
  context.lock_wait = 200ms;
  auto result = sign_out_everywhere(context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SigninError::busy());
  EXPECT_EQ(item_count(), 1);
  // 0 stands for no stamp. With the lock not gained, neither the record nor the stamp may change.
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
}

// --- no Secret Service on the bus ----------------------------------------------------------------

TEST(NoVault, EveryOperationIsAStoreError) {
  // Even making a handle fails without a service, so the error does not wait for the first read.
  EXPECT_FALSE(vault_entry(vault_names()));
  auto read = read_shared_record(vault_names());
  ASSERT_TRUE(std::holds_alternative<StoreError>(read));
  EXPECT_FALSE(std::get<StoreError>(read).text.empty());
  EXPECT_FALSE(vault_store(vault_names(), record_text));
  EXPECT_FALSE(vault_delete(vault_names()));
}

// A stamp would claim a sign-out although the record could not be removed, so a failed vault must
// leave none. The lock file must be gone on this path as well.
TEST(NoVault, SignOutEverywhereWritesNoStamp) {
  TempDir tmp;
  auto context = signin_context(tmp.path());
  auto result = sign_out_everywhere(context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SigninError::no_vault());
  EXPECT_FALSE(fs::exists(tmp.path() / "signed-out-at"));
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
}

}  // namespace
}  // namespace zsignin
