#include "outputs/spot.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "common/c_callback.h"
#include "common/console.h"
#include "common/terminal_safe.h"
#include "common/url.h"
#include "frame/json_events.h"

namespace {

/// Most response-header bytes kept for the result line; the rest is cut.
constexpr size_t MAX_HEADER_BYTES = 8192;

/// Text from outside made safe for one terminal line: control characters, DEL
/// and every non-ASCII byte become \xNN; with `quoted`, '"' and '\' get a
/// backslash.
std::string escape_remote(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += ch;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

/// What the callbacks learn about the response while curl runs.
struct ResponseHead {
  long status = 0;
  bool has_location = false;
  std::string location;   ///< the Location header's value, as sent
  bool complete = false;  ///< the head of the final response has arrived
  std::vector<std::string> headers;
  size_t header_bytes = 0;
  bool truncated = false;
  std::optional<std::string> failure;  ///< why a callback failed, ending the request
};

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

size_t take_header(ResponseHead& head, char* data, size_t total) {
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (starts_with_nocase(line, "HTTP/")) {
    // A new response begins (after a 1xx or a followed redirect): only the
    // last one is reported.
    head = ResponseHead{};
    auto blank = line.find(' ');
    if (blank != std::string_view::npos) {
      std::from_chars(line.data() + blank + 1, line.data() + line.size(), head.status);
    }
    return total;
  }
  if (line.empty()) {
    bool interim = head.status >= 100 && head.status < 200;
    bool redirect = head.status >= 300 && head.status < 400 && head.has_location;
    if (interim || redirect) return total;
    // The head is all we wait for: stopping here keeps a slow or endless
    // body from holding up the frame path.
    head.complete = true;
    return 0;
  }
  if (starts_with_nocase(line, "location:")) {
    head.has_location = true;
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    head.location.assign(value.substr(0, MAX_HEADER_BYTES));
  }
  if (head.header_bytes + line.size() > MAX_HEADER_BYTES) {
    head.truncated = true;
  } else {
    head.header_bytes += line.size();
    head.headers.emplace_back(line);
  }
  return total;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& head = *static_cast<ResponseHead*>(user);
  // A failure answers less than was given, which makes curl end the request.
  size_t taken = 0;
  run_contained(head.failure, [&] { taken = take_header(head, data, size * count); });
  return taken;
}

size_t on_body(char*, size_t, size_t, void* user) noexcept {
  // Reaching the body means the head is complete; the body is never read.
  static_cast<ResponseHead*>(user)->complete = true;
  return 0;
}

std::string failure_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
      return "invalid URL";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "unsupported scheme";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "name resolution";
    case CURLE_COULDNT_CONNECT:
      return "connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "time-out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
      return "TLS";
    case CURLE_TOO_MANY_REDIRECTS:
      return "redirect";
    case CURLE_SEND_ERROR:
      return "send";
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return "response";
    default:
      return "request";
  }
}

std::string failure_line(const std::string& kind, std::string_view url, std::string_view cause) {
  return "res = failed: " + kind + ", url " + escape_remote(shown_url(url), false) +
         ", cause: " + escape_remote(cause, false);
}

std::string response_line(std::string_view url, const ResponseHead& head) {
  std::string line = "res = response from " + escape_remote(shown_url(url), false) + ": status " +
                     std::to_string(head.status) + ", headers [";
  for (size_t i = 0; i < head.headers.size(); ++i) {
    if (i > 0) line += ", ";
    line += '"' + escape_remote(head.headers[i], true) + '"';
  }
  if (head.truncated) line += head.headers.empty() ? "..." : ", ...";
  return line + "]";
}

}  // namespace

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

namespace {

/// Where the redirect to `location` from `from` leads (a relative location
/// resolved against `from`), as it may be shown.
std::string redirect_target(std::string_view from, const std::string& location) {
  CurlUrl target(curl_url(), curl_url_cleanup);
  if (!target) return shown_url(location);
  const std::string base(from);
  curl_url_set(target.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (curl_url_set(target.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return shown_url(location);
  }
  auto resolved = url_part(target.get(), CURLUPART_URL);
  return shown_url(resolved ? *resolved : location);
}

/// The bundle file of OpenSSL's default locations: SSL_CERT_FILE when set.
std::string default_bundle_path() {
  const char* from_env = std::getenv(X509_get_default_cert_file_env());
  return from_env ? from_env : X509_get_default_cert_file();
}

/// The modification time of `path` (seconds, nanoseconds); zeros when it
/// cannot be read.
std::pair<std::time_t, long> modification_time(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

/// Makes curl's fresh TLS context verify against the shared store instead of
/// parsing the certificates again.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) noexcept {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

/// One spot request: the easy handle and everything it points at, declared
/// before it so that they outlive its cleanup.
struct SpotRequest {
  std::string url;
  std::string body;
  CurlUrl parsed{nullptr, curl_url_cleanup};
  CurlList headers{nullptr, curl_slist_free_all};
  ResponseHead head;
  char error_text[CURL_ERROR_SIZE] = {};
  CurlHandle curl{nullptr, curl_easy_cleanup};
};

void SpotRequestFree::operator()(SpotRequest* request) const {
  delete request;
}

namespace {

/// Sets every option of the request's handle. `protocols` are those allowed,
/// also for redirects; `store` (may be null) holds the trusted certificates.
void set_spot_options(SpotRequest& r, const char* protocols, X509_STORE* store) {
  CURL* h = r.curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, r.parsed.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Credentials from the URL go to its own host only, never to one that a
  // redirect names.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "framescout/" FRAMESCOUT_VERSION);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, r.headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, SPOT_TIMEOUT_MS);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Every spot has a connection of its own, also when handles share a
  // multi handle's connection cache.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (store && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_trust_store) == CURLE_OK) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
    // The shared store replaces curl's own reading of the bundle.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.head);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.head);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r.error_text);
}

}  // namespace

std::expected<SpotRequestPtr, std::string> make_spot_request(std::string url, std::string body,
                                                             X509_STORE* store) {
  SpotRequestPtr r(new SpotRequest{.url = std::move(url), .body = std::move(body)});
  const std::string& u = r->url;
  r->parsed.reset(curl_url());
  if (!r->parsed) return std::unexpected(failure_line("client", u, "cannot create a URL handle"));
  // No scheme guessing: text that is not a whole URL is refused as such.
  if (CURLUcode rc = curl_url_set(r->parsed.get(), CURLUPART_URL, u.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(failure_line("invalid URL", u, curl_url_strerror(rc)));
  }
  auto scheme = url_part(r->parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return std::unexpected(failure_line("invalid URL", u, "no scheme"));
  if (*scheme != "http" && *scheme != "https") {
    return std::unexpected(
        failure_line("unsupported scheme", u, "only http and https are allowed"));
  }
  // Plain http may be redirected to https; https is never downgraded.
  const char* protocols = *scheme == "https" ? "https" : "http,https";

  if (!spot_client_ready()) {
    return std::unexpected(failure_line("client", u, "cannot initialise the HTTP client"));
  }
  curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // curl would otherwise add "Expect: 100-continue" for larger bodies.
  if (raw_headers) raw_headers = curl_slist_append(raw_headers, "Expect:");
  r->headers.reset(raw_headers);
  if (!r->headers) return std::unexpected(failure_line("client", u, "out of memory"));
  r->curl.reset(curl_easy_init());
  if (!r->curl) return std::unexpected(failure_line("client", u, "cannot create the HTTP client"));
  set_spot_options(*r, protocols, store);
  return r;
}

CURL* spot_request_handle(SpotRequest& request) {
  return request.curl.get();
}

const std::string& spot_request_url(const SpotRequest& request) {
  return request.url;
}

const std::string& spot_request_body(const SpotRequest& request) {
  return request.body;
}

namespace {

// The request got a whole response head; its status is then in the head.
bool answered(SpotRequest& request, CURLcode rc) {
  ResponseHead& head = request.head;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && head.complete)) return false;
  long status = 0;
  if (curl_easy_getinfo(request.curl.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      status != 0) {
    head.status = status;
  }
  return true;
}

}  // namespace

bool spot_accepted(SpotRequest& request, CURLcode rc) {
  return answered(request, rc) && request.head.status >= 200 && request.head.status < 300;
}

std::string spot_result_line(SpotRequest& request, CURLcode rc) {
  CURL* h = request.curl.get();
  ResponseHead& head = request.head;
  char* final_url = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
  const std::string reported_url = final_url ? final_url : request.url;
  if (head.failure) return failure_line("client", reported_url, *head.failure);
  if (answered(request, rc)) return response_line(reported_url, head);
  std::string_view cause = request.error_text[0] ? request.error_text : curl_easy_strerror(rc);
  const bool redirected = head.status >= 300 && head.status < 400 && head.has_location;
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && redirected) {
    return failure_line("redirect refused", reported_url,
                        "redirect to " + redirect_target(reported_url, head.location) +
                            " not allowed: " + std::string(cause));
  }
  return failure_line(failure_kind(rc), reported_url, cause);
}

std::string spot_timed_out_line(SpotRequest& request) {
  CURL* h = request.curl.get();
  curl_off_t resolved = 0, connected = 0, secured = 0, received = 0;
  curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &secured);
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
  const bool tls = request.url.starts_with("https:");
  const std::string after = " timed out after " + std::to_string(SPOT_TIMEOUT_MS) + " milliseconds";
  std::string cause;
  if (resolved == 0) {
    cause = "Resolving" + after;
  } else if (connected == 0 || (tls && secured == 0)) {
    cause = "Connection" + after;
  } else {
    cause = "Operation" + after + " with " + std::to_string(received) + " bytes received";
  }
  std::snprintf(request.error_text, sizeof request.error_text, "%s", cause.c_str());
  return spot_result_line(request, CURLE_OPERATION_TIMEDOUT);
}

bool spot_client_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

void X509StoreFree::operator()(X509_STORE* store) const {
  X509_STORE_free(store);
}

X509_STORE* current_trust_store(TrustStore& trust, std::time_t now) {
  if (trust.store) {
    const bool fresh = now - trust.loaded_at < TRUST_STORE_MAX_AGE_S && now >= trust.loaded_at;
    if (fresh && modification_time(trust.bundle_path) ==
                     std::pair{trust.bundle_mtime, trust.bundle_mtime_ns}) {
      return trust.store.get();
    }
  }
  std::unique_ptr<X509_STORE, X509StoreFree> store(X509_STORE_new());
  if (!store) return trust.store.get();
  trust.bundle_path = default_bundle_path();
  std::tie(trust.bundle_mtime, trust.bundle_mtime_ns) = modification_time(trust.bundle_path);
  // A missing bundle or directory leaves the store empty, and verification
  // then fails, as it would for curl reading them itself.
  X509_STORE_set_default_paths(store.get());
  // What curl sets on the stores it makes: a certificate of the bundle ends
  // a chain even when it is not self-signed.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  trust.store = std::move(store);
  trust.loaded_at = now;
  return trust.store.get();
}

std::string spot_url(const Cli& cli) {
  return cli.heardmap_alt ? *cli.heardmap_alt : std::string(FRAMESCOUT_SPOT_URL);
}

bool is_filtered(const std::vector<std::string>& filter, std::string_view call_from) {
  return std::find(filter.begin(), filter.end(), call_from) != filter.end();
}

std::string filter_line(const std::vector<std::string>& filter) {
  std::string line = "Filter [";
  for (size_t i = 0; i < filter.size(); ++i) {
    if (i > 0) line += ", ";
    line += '"';
    for (char c : filter[i]) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line + "] applied, not spotted";
}

std::string sent_line(std::string_view url, std::string_view body) {
  // The body carries call signs off the air, and JSON leaves DEL and the C1
  // controls unescaped: the console copy must not pass them to the terminal.
  return terminal_safe("sent to " + shown_url(url) + " = " + std::string(body));
}

std::string client_failed_line(std::string_view url, std::string_view cause) {
  return failure_line("client", url, cause);
}

std::string dropped_line(std::string_view url) {
  return "res = dropped: queue full, url " + escape_remote(shown_url(url), false);
}

std::string post_spot(std::string url, std::string body, X509_STORE* store) {
  auto request = make_spot_request(std::move(url), std::move(body), store);
  if (!request) return request.error();
  return spot_result_line(**request, curl_easy_perform(spot_request_handle(**request)));
}
