// The HTTPS exchanges of the shared sign-in, over libcurl's multi interface so that a request can
// stop once the reply's head is in and its body be read later under a deadline of its own.
//
// Tokens and tickets travel in headers and bodies only: curl's verbose output stays off, nothing of a
// request or reply is logged, and no error carries any text of them.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal.h"
#include "zivek/build_config.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long connect_timeout_ms = 4000;
constexpr auto reply_head_deadline = std::chrono::seconds(8);
constexpr auto reply_body_deadline = std::chrono::seconds(8);
// The library's defaults when our settings cannot be applied: one 30 s limit for everything.
constexpr auto fallback_deadline = std::chrono::seconds(30);
constexpr const char* user_agent_header = "user-agent: ZivekDesktop-Signin/0.1.0";

bool is_2xx(long status) { return status >= 200 && status <= 299; }

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The certificates the client trusts: the bundle curl would load itself (its default CA file), loaded
// once per process. Parsing the system's bundle takes OpenSSL 3 some 20-30 ms, which every first
// TLS handshake of a client would pay on the start's critical path; loaded here it can be loaded
// ahead (signin_warm_up) and shared by every handshake. Null when it cannot be loaded: curl then
// loads its default itself, as before.
X509_STORE* trust_store() {
  static X509_STORE* store = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    global_init();
    CURL* probe = curl_easy_init();
    if (!probe) return;
    char* file = nullptr;
    std::string path;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file) path = file;
    curl_easy_cleanup(probe);
    if (path.empty()) return;
    X509_STORE* loaded = X509_STORE_new();
    if (loaded && X509_STORE_load_file(loaded, path.c_str()) == 1) {
      store = loaded;
    } else if (loaded) {
      X509_STORE_free(loaded);
    }
  });
  return store;
}

// Gives a connection's TLS context the process's trust store (curl was told not to load its own).
CURLcode use_trust_store(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = trust_store();
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

}  // namespace

namespace detail {

bool header_value_ok(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

zbase::Result<nlohmann::json, NetError> parse_reply_body(std::string_view body) {
  auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return zbase::Result<nlohmann::json, NetError>::fail(NetError::BadResponse);
  return zbase::Result<nlohmann::json, NetError>::ok(std::move(value));
}

zbase::Result<std::string, NetError> ticket_from_reply(const nlohmann::json& reply) {
  using R = zbase::Result<std::string, NetError>;
  if (!reply.is_object()) return R::fail(NetError::BadResponse);
  const auto it = reply.find("ticket");
  if (it == reply.end() || !it->is_string()) return R::fail(NetError::BadResponse);
  const auto& ticket = it->get_ref<const std::string&>();
  if (ticket.size() < 16) return R::fail(NetError::BadResponse);
  return R::ok(ticket);
}

zbase::Result<ClientSession, NetError> session_from_reply(const nlohmann::json& reply) {
  using R = zbase::Result<ClientSession, NetError>;
  if (!reply.is_object()) return R::fail(NetError::BadResponse);
  const auto user = reply.find("user");
  if (user == reply.end() || !user->is_object()) return R::fail(NetError::BadResponse);
  const auto id = user->find("id");
  if (id == user->end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    return R::fail(NetError::BadResponse);
  const auto token = reply.find("token");
  if (token == reply.end() || !token->is_string()) return R::fail(NetError::BadResponse);
  const auto refresh = reply.find("refreshToken");
  if (refresh == reply.end() || !refresh->is_string()) return R::fail(NetError::BadResponse);
  return R::ok(ClientSession{id->get<std::string>(), token->get<std::string>(), refresh->get<std::string>()});
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------

struct SigninHttpClient::Impl {
  CURLM* multi = nullptr;
  bool fallback = false;  // our settings could not be applied: library defaults
  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }
};

struct HttpReply::Impl {
  CURLM* multi = nullptr;  // the client's; the reply must not outlive it
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string request_body;
  std::chrono::seconds body_deadline = reply_body_deadline;
  long status = 0;
  bool head_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string body;

  ~Impl() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    if (headers) curl_slist_free_all(headers);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* r = static_cast<Impl*>(self);
    const std::size_t n = size * count;
    // The blank line ends a head; an interim 1xx head is followed by the real one.
    if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
      long code = 0;
      curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        r->status = code;
        r->head_done = true;
      }
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* r = static_cast<Impl*>(self);
    const std::size_t n = size * count;
    // Only a 2xx body is read, and only up to the cap: anything more ends the transfer.
    if (!is_2xx(r->status) || r->body.size() + n > detail::max_body_bytes) return 0;
    r->body.append(data, n);
    return n;
  }

  // Runs the transfer until done() holds, the transfer ends or the deadline passes. False on the
  // deadline.
  template <typename Done>
  bool drive(Done done, Clock::time_point deadline) {
    while (!done() && !finished) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // The message may be another live reply's of the same client: it goes to its owner.
        char* owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        if (auto* done_reply = reinterpret_cast<Impl*>(owner)) {
          done_reply->finished = true;
          done_reply->result = msg->data.result;
        }
      }
      if (done() || finished) break;
      const auto now = Clock::now();
      if (now >= deadline) return false;
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(remaining + 1, 1000)), nullptr);
    }
    return true;
  }
};

HttpReply::HttpReply(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;
long HttpReply::status() const { return impl_ ? impl_->status : 0; }

SigninHttpClient::SigninHttpClient(std::unique_ptr<Impl> impl)
    : origin(zivek::build::app_origin), impl_(std::move(impl)) {}
SigninHttpClient::SigninHttpClient(SigninHttpClient&&) noexcept = default;
SigninHttpClient& SigninHttpClient::operator=(SigninHttpClient&&) noexcept = default;
SigninHttpClient::~SigninHttpClient() = default;

namespace {

// Our settings on a transfer; false when one of them cannot be applied.
bool apply_settings(CURL* easy) {
  return curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
}

}  // namespace

void detail::http_warm_up() {
  global_init();
  (void)trust_store();
  // OpenSSL's own start (its providers), which the first TLS context would otherwise pay for.
  if (SSL_CTX* ctx = SSL_CTX_new(TLS_client_method())) SSL_CTX_free(ctx);
}

SigninHttpClient signin_http_client() {
  global_init();
  auto impl = std::make_unique<SigninHttpClient::Impl>();
  impl->multi = curl_multi_init();
  if (!impl->multi) {
    std::fputs("zsignin: no HTTPS client can be built\n", stderr);
    std::abort();
  }
  if (CURL* probe = curl_easy_init()) {
    impl->fallback = !apply_settings(probe);
    curl_easy_cleanup(probe);
  } else {
    std::fputs("zsignin: no HTTPS client can be built\n", stderr);
    std::abort();
  }
  return SigninHttpClient(std::move(impl));
}

zbase::Result<HttpReply, NetError> SigninHttpClient::post_json(
    std::string_view path, const nlohmann::json& body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  using R = zbase::Result<HttpReply, NetError>;
  if (!impl_ || !impl_->multi) return R::fail(NetError::Transport);
  for (const auto& [name, value] : headers)
    if (!detail::header_value_ok(value) || !detail::header_value_ok(name) || name.empty())
      return R::fail(NetError::Transport);

  auto reply = std::make_unique<HttpReply::Impl>();
  try {
    // Compact, keys in byte order (the object keeps its keys sorted).
    reply->request_body = body.dump();
  } catch (const nlohmann::json::exception&) {
    return R::fail(NetError::Transport);  // text that is not UTF-8 cannot go out as JSON
  }
  reply->multi = impl_->multi;
  reply->easy = curl_easy_init();
  if (!reply->easy) return R::fail(NetError::Transport);
  CURL* easy = reply->easy;

  const bool fallback = impl_->fallback;
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
    return next != nullptr;
  };
  bool ok = true;
  if (!fallback) ok = ok && add(user_agent_header);
  ok = ok && add("accept: */*") && add("content-type: application/json");
  for (const auto& [name, value] : headers) ok = ok && add(name + ": " + value);
  ok = ok && add("Expect:");  // no 100-continue round: the bodies are small
  reply->headers = list;
  if (!ok) return R::fail(NetError::Transport);

  const std::string address = origin + std::string(path);
  curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, reply->request_body.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reply->request_body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, reply->headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpReply::Impl::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, reply.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpReply::Impl::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, reply.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, reply.get());
  if (!fallback) apply_settings(easy);
  if (trust_store()) {
    // The same certificates as curl's default, already loaded: curl loads none of its own and the
    // context gets the shared store. Verification of the peer and its name stays curl's.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
  }
  reply->body_deadline = fallback ? fallback_deadline : std::chrono::seconds(reply_body_deadline);

  if (curl_multi_add_handle(impl_->multi, easy) != CURLM_OK) {
    reply->multi = nullptr;
    return R::fail(NetError::Transport);
  }
  const auto deadline = Clock::now() + (fallback ? fallback_deadline : std::chrono::seconds(reply_head_deadline));
  HttpReply::Impl* r = reply.get();
  if (!r->drive([r] { return r->head_done; }, deadline) || !r->head_done) return R::fail(NetError::Transport);
  return R::ok(HttpReply(std::move(reply)));
}

zbase::Result<nlohmann::json, NetError> read_json_response(HttpReply reply) {
  using R = zbase::Result<nlohmann::json, NetError>;
  HttpReply::Impl* r = reply.impl_.get();
  if (!r) return R::fail(NetError::Transport);
  if (r->status == 401 || r->status == 403) return R::fail(NetError::Refused);
  if (!is_2xx(r->status)) return R::fail(NetError::Transport);
  const auto deadline = Clock::now() + r->body_deadline;
  if (!r->drive([] { return false; }, deadline) || r->result != CURLE_OK) return R::fail(NetError::BadResponse);
  return detail::parse_reply_body(r->body);
}

zbase::Result<std::string, NetError> mint_ticket(SigninHttpClient& client, std::string_view access_token) {
  std::string authorization = "Bearer ";
  authorization += access_token;
  auto reply = client.post_json("/api/sso/ticket", nlohmann::json{{"panel", "tovu-desktop"}},
                                {{"authorization", std::move(authorization)}});
  if (!reply) return zbase::Result<std::string, NetError>::fail(reply.error());
  auto value = read_json_response(std::move(reply.value()));
  if (!value) return zbase::Result<std::string, NetError>::fail(value.error());
  return detail::ticket_from_reply(value.value());
}

zbase::Result<ClientSession, NetError> exchange_client_session(SigninHttpClient& client, std::string_view ticket) {
  auto reply = client.post_json("/api/sso/client-session", nlohmann::json{{"ticket", std::string(ticket)}});
  if (!reply) return zbase::Result<ClientSession, NetError>::fail(reply.error());
  auto value = read_json_response(std::move(reply.value()));
  if (!value) return zbase::Result<ClientSession, NetError>::fail(value.error());
  return detail::session_from_reply(value.value());
}

zbase::Result<nlohmann::json, NetError> refresh_session(SigninHttpClient& client, std::string_view refresh_token) {
  auto reply = client.post_json("/api/auth/refresh", nlohmann::json{{"refreshToken", std::string(refresh_token)}});
  if (!reply) return zbase::Result<nlohmann::json, NetError>::fail(reply.error());
  return read_json_response(std::move(reply.value()));
}

void logout_everywhere(SigninHttpClient& client, std::string_view refresh_token) {
  // Whatever the platform answers, the caller signs out locally: the reply is dropped unread.
  (void)client.post_json("/api/auth/logout",
                         nlohmann::json{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}});
}

}  // namespace zsignin
