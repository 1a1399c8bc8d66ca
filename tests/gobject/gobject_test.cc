// The owners give back what they hold exactly once, and a connection owns its handler: both against
// real GLib objects (a plain GObject, GError, GBytes, g_free'd text, and a small type of our own with
// a signal that takes arguments and answers a value).
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zshell/gobject.h"

// ---- a type with a signal "ask" (gint, const gchar*) -> gint ------------------------------------

struct Asker {
  GObject parent;
};
struct AskerClass {
  GObjectClass parent;
};
G_DEFINE_TYPE(Asker, asker, G_TYPE_OBJECT)
static void asker_init(Asker*) {}
static void asker_class_init(AskerClass* klass) {
  // No C marshaller: GLib's generic one serves any signature.
  g_signal_new("ask", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_INT, 2,
               G_TYPE_INT, G_TYPE_STRING);
}

namespace zshell {
namespace {

int ask(Asker* asker, int number, const char* word) {
  int answer = -1;
  g_signal_emit_by_name(asker, "ask", number, word, &answer);
  return answer;
}

Asker* new_asker() { return static_cast<Asker*>(g_object_new(asker_get_type(), nullptr)); }

// Counts the finalizations of the objects it made.
struct Finalized {
  int count = 0;
  GObject* make() {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(object, [](gpointer data, GObject*) { ++static_cast<Finalized*>(data)->count; }, this);
    return object;
  }
};

TEST(Owner, GivesBackExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(Finalized&)> steps;  // run inside a scope; what it still owns ends with it
    int finalized_after;
  };
  const Case cases[] = {
      {"kept to the end", [](Finalized& f) { OwnedObject<GObject> a(f.make()); }, 1},
      {"moved on",
       [](Finalized& f) {
         OwnedObject<GObject> a(f.make());
         OwnedObject<GObject> b(std::move(a));
         EXPECT_FALSE(a);
         EXPECT_TRUE(b);
         EXPECT_EQ(f.count, 0);
       },
       1},
      {"moved onto one it held",
       [](Finalized& f) {
         OwnedObject<GObject> a(f.make());
         OwnedObject<GObject> b(f.make());
         b = std::move(a);
         EXPECT_EQ(f.count, 1);  // b's first object, at once
       },
       2},
      {"moved onto itself",
       [](Finalized& f) {
         OwnedObject<GObject> a(f.make());
         OwnedObject<GObject>& same = a;
         a = std::move(same);
         EXPECT_TRUE(a);
         EXPECT_EQ(f.count, 0);
       },
       1},
      {"reset to another",
       [](Finalized& f) {
         OwnedObject<GObject> a(f.make());
         a.reset(f.make());
         EXPECT_EQ(f.count, 1);
         a.reset();
         EXPECT_EQ(f.count, 2);
       },
       2},
      {"released to the caller",
       [](Finalized& f) {
         GObject* mine = nullptr;
         {
           OwnedObject<GObject> a(f.make());
           mine = a.release();
           EXPECT_FALSE(a);
         }
         EXPECT_EQ(f.count, 0);
         g_object_unref(mine);
       },
       1},
      {"empty", [](Finalized&) { OwnedObject<GObject> a; EXPECT_EQ(a.get(), nullptr); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finalized f;
    c.steps(f);
    EXPECT_EQ(f.count, c.finalized_after);
  }
}

TEST(Owner, OutTakesAnAnswerAndFreesWhatItHeld) {
  // A GError and a g_free'd text, each answered through a pointer to a pointer.
  OwnedText name;
  OwnedError error;
  const int fd = g_file_open_tmp("zshell-gobject-XXXXXX", name.out(), error.out());
  ASSERT_GE(fd, 0) << error->message;
  EXPECT_FALSE(error);
  close(fd);
  ASSERT_TRUE(g_file_set_contents(name.get(), "abc", 3, error.out())) << error->message;

  OwnedText contents;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(name.get(), contents.out(), &length, error.out()));
  EXPECT_EQ(std::string(contents.get(), length), "abc");
  g_unlink(name.get());

  // Failing twice into the same owner: the first error is freed before the second is written (the
  // sanitizer tree's leak check would see it otherwise), and the text is emptied before the call.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(g_file_get_contents(name.get(), contents.out(), &length, error.out()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
    EXPECT_FALSE(contents);
  }
}

TEST(Owner, BytesGoWithTheLastReference) {
  auto* freed = new int(0);
  GBytes* bytes = g_bytes_new_with_free_func("xyz", 3, [](gpointer p) { ++*static_cast<int*>(p); }, freed);
  {
    OwnedBytes owner(bytes);
    OwnedBytes second(g_bytes_ref(bytes));
    owner.reset();
    EXPECT_EQ(*freed, 0);
    EXPECT_EQ(g_bytes_get_size(second.get()), 3u);
  }
  EXPECT_EQ(*freed, 1);
  delete freed;
}

// ---- connect -------------------------------------------------------------------------------------

TEST(Connect, TheHandlerGetsTheSignalsArgumentsAndAnswersItsValue) {
  OwnedObject<Asker> asker(new_asker());
  std::vector<std::string> heard;
  // A mutable handler keeps its own state from one emission to the next: it is stored once.
  zshell::connect(asker.get(), "ask", [&heard, calls = 0](Asker*, int number, const char* word) mutable -> int {
    heard.push_back(std::to_string(number) + word);
    return number * 10 + ++calls;
  });
  EXPECT_EQ(ask(asker.get(), 4, "x"), 41);
  EXPECT_EQ(ask(asker.get(), 5, "y"), 52);
  EXPECT_EQ(heard, (std::vector<std::string>{"4x", "5y"}));
}

TEST(Connect, FlagsReachTheConnection) {
  OwnedObject<Asker> asker(new_asker());
  std::vector<std::string> order;
  const auto note = [&order](const char* who) {
    return [&order, who](Asker*, int, const char*) {
      order.push_back(who);
      return 0;
    };
  };
  zshell::connect(asker.get(), "ask", note("after"), G_CONNECT_AFTER);
  zshell::connect(asker.get(), "ask", note("plain"));
  (void)ask(asker.get(), 0, "");
  EXPECT_EQ(order, (std::vector<std::string>{"plain", "after"}));
}

TEST(Connect, TheHandlerAndWhatItCapturedGoWithTheConnection) {
  struct Case {
    const char* name;
    std::function<void(OwnedObject<Asker>&, gulong)> end;
  };
  const Case cases[] = {
      {"disconnected", [](OwnedObject<Asker>& a, gulong id) { g_signal_handler_disconnect(a.get(), id); }},
      {"instance finalized", [](OwnedObject<Asker>& a, gulong) { a.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedObject<Asker> asker(new_asker());
    auto token = std::make_shared<int>(7);
    const gulong id = zshell::connect(asker.get(), "ask", [token](Asker*, int n, const char*) { return n + *token; });
    ASSERT_NE(id, 0u);
    EXPECT_EQ(ask(asker.get(), 1, "y"), 8);
    EXPECT_EQ(token.use_count(), 2);
    c.end(asker, id);
    EXPECT_EQ(token.use_count(), 1);
  }
}

TEST(Connect, AnUnknownSignalConnectsNothingAndKeepsNothing) {
  int warnings = 0;
  const guint handler = g_log_set_handler(
      "GLib-GObject", G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &warnings);
  OwnedObject<Asker> asker(new_asker());
  auto token = std::make_shared<int>(0);
  EXPECT_EQ(zshell::connect(asker.get(), "no-such-signal", [token](Asker*) {}), 0u);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(warnings, 1);  // GLib says why, once
  g_log_remove_handler("GLib-GObject", handler);
}

}  // namespace
}  // namespace zshell
