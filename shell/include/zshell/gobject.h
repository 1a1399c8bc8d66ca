// Owning what GLib hands out, the C++ way: an Owner holds one reference to a GObject (or the only copy
// of a GError, a GBytes reference, a g_free'd text) and gives it back exactly once, when it goes out
// of scope or is reset. It is moved, never copied. connect() attaches a signal handler whose closure
// data belongs to the connection: it is deleted when the handler is disconnected or the instance ends.
//
// A class rather than g_autoptr / g_autofree: those serve a local variable only (not a member, a
// return value or an element of a container), each type needs its cleanup declared by its library, and
// ownership passing on is a plain assignment that nothing marks. Here adopting is a constructor and
// handing on is release(), the same in every place. It needs only GLib: the shell and src/ use it
// (not shared-signin/, which of ours builds on base/ alone).
//
//   OwnedObject<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, size));
//   OwnedError error;  g_file_get_contents(path, &text, &length, error.out());
//   zshell::connect(cancellable, "cancelled", [job](GCancellable*) { job->stop(); });
#pragma once
#include <glib-object.h>

#include <tuple>
#include <type_traits>
#include <utility>

namespace zshell {

// One T* that release_fn gives back. Adopts what it is given: for a call's "transfer full" answer,
// never for a borrowed pointer. Not for widgets, which their container owns once added. Any C handle
// with a release function fits (the asset table's Brotli decoder state is one).
template <class T, auto release_fn>
class [[nodiscard]] Owner {
 public:
  Owner() = default;
  explicit Owner(T* adopted) : p_(adopted) {}
  Owner(Owner&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owner& operator=(Owner&& other) noexcept {
    reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~Owner() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Gives the pointer up to the caller, who releases it from now on (or hands it to a call that takes it).
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* adopted = nullptr) {
    if (T* old = std::exchange(p_, adopted)) release_fn(old);
  }
  // For a call that answers a new one through T** (a GError**, a gchar**): whatever was held goes first.
  T** out() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

template <class T>
using OwnedObject = Owner<T, g_object_unref>;  // any GObject-derived type (also JSCValue, GInputStream)
using OwnedError = Owner<GError, g_error_free>;
using OwnedBytes = Owner<GBytes, g_bytes_unref>;
using OwnedText = Owner<char, g_free>;
using OwnedSource = Owner<GSource, g_source_unref>;

namespace detail {

// The parameters of a handler, from its call operator or its function type.
template <class F>
struct CallSignature : CallSignature<decltype(&F::operator())> {};
template <class R, class... A>
struct CallSignature<R (*)(A...)> {
  using type = R(A...);
};
template <class C, class R, class... A>
struct CallSignature<R (C::*)(A...) const> {
  using type = R(A...);
};
template <class C, class R, class... A>
struct CallSignature<R (C::*)(A...)> {
  using type = R(A...);
};

template <class Signature>
struct SignalHandler;
template <class R, class... A>
struct SignalHandler<R(A...)> {
  using First = std::tuple_element_t<0, std::tuple<A...>>;
  // noexcept: an exception must not unwind through GLib's C frames; it ends the program instead.
  template <class Fn>
  static R call(A... args, gpointer data) noexcept {
    return (*static_cast<Fn*>(data))(args...);
  }
  template <class Fn>
  static void destroy(gpointer data, GClosure*) noexcept {
    delete static_cast<Fn*>(data);
  }
};

}  // namespace detail

// Connects handler to instance's detailed_signal. The handler takes the signal's C parameters, the
// instance first, without the trailing user data, and returns what the signal returns. GLib cannot
// check them against the signal's, so they are as its documentation gives them; a generic lambda is
// refused, since its parameters are what the C call is built from. The handler (and whatever it
// captured) lives as long as the connection. Answers the handler id; 0, with the handler deleted, for
// a signal that instance does not have.
template <class Instance, class F>
gulong connect(Instance* instance, const char* detailed_signal, F&& handler, GConnectFlags flags = GConnectFlags(0)) {
  using Fn = std::decay_t<F>;
  using Handler = detail::SignalHandler<typename detail::CallSignature<Fn>::type>;
  static_assert(std::is_convertible_v<Instance*, typename Handler::First>,
                "the handler's first parameter is the instance the signal is emitted on");
  auto* data = new Fn(std::forward<F>(handler));
  const gulong id = g_signal_connect_data(instance, detailed_signal, G_CALLBACK(&Handler::template call<Fn>), data,
                                          &Handler::template destroy<Fn>, flags);
  // GLib makes no closure for a signal it does not know, so nothing else would delete the data.
  if (id == 0) delete data;
  return id;
}

}  // namespace zshell
