#include "report/spot.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>

#include "common/console.h"
#include "report/json_events.h"

namespace {

/// Limit for connecting, sending and receiving the response head of a spot.
constexpr long SPOT_TIMEOUT_MS = 30000;
/// Most response-header bytes kept for the result line; the rest is cut.
constexpr size_t MAX_HEADER_BYTES = 8192;

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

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

/// What the callbacks learn about the response while curl runs.
struct ResponseHead {
  long status = 0;
  bool has_location = false;
  bool complete = false;  ///< the head of the final response has arrived
  std::vector<std::string> headers;
  size_t header_bytes = 0;
  bool truncated = false;
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& head = *static_cast<ResponseHead*>(user);
  const size_t total = size * count;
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
  if (starts_with_nocase(line, "location:")) head.has_location = true;
  if (head.header_bytes + line.size() > MAX_HEADER_BYTES) {
    head.truncated = true;
  } else {
    head.header_bytes += line.size();
    head.headers.emplace_back(line);
  }
  return total;
}

size_t on_body(char*, size_t, size_t, void* user) {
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

std::string failure_line(const std::string& kind, const std::string& url, std::string_view cause) {
  return "res = failed: " + kind + ", url " + escape_remote(url, false) +
         ", cause: " + escape_remote(cause, false);
}

std::string response_line(const std::string& url, const ResponseHead& head) {
  std::string line = "res = response from " + escape_remote(url, false) + ": status " +
                     std::to_string(head.status) + ", headers [";
  for (size_t i = 0; i < head.headers.size(); ++i) {
    if (i > 0) line += ", ";
    line += '"' + escape_remote(head.headers[i], true) + '"';
  }
  if (head.truncated) line += head.headers.empty() ? "..." : ", ...";
  return line + "]";
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

/// Makes the request and returns the result line.
std::string perform_spot(const std::string& url, const std::string& body) {
  CurlUrl parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return failure_line("client", url, "cannot create a URL handle");
  // No scheme guessing: text that is not a whole URL is refused as such.
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return failure_line("invalid URL", url, curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return failure_line("invalid URL", url, "no scheme");
  }
  std::string scheme_text = scheme;
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") {
    return failure_line("unsupported scheme", url, "only http and https are allowed");
  }

  if (!curl_ready()) return failure_line("client", url, "cannot initialise the HTTP client");
  curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // curl would otherwise add "Expect: 100-continue" for larger bodies.
  if (raw_headers) raw_headers = curl_slist_append(raw_headers, "Expect:");
  CurlList headers(raw_headers, curl_slist_free_all);
  if (!headers) return failure_line("client", url, "out of memory");

  // Everything the handle points at is declared before it, so it outlives the
  // handle's cleanup.
  ResponseHead head;
  char error_text[CURL_ERROR_SIZE] = {};
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return failure_line("client", url, "cannot create the HTTP client");
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, SPOT_TIMEOUT_MS);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &head);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  CURLcode rc = curl_easy_perform(h);
  char* final_url = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
  const std::string reported_url = final_url ? final_url : url;
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && head.complete)) {
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
      head.status = status;
    }
    return response_line(reported_url, head);
  }
  std::string_view cause = error_text[0] ? error_text : curl_easy_strerror(rc);
  return failure_line(failure_kind(rc), reported_url, cause);
}

}  // namespace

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

void post_spot(const Cli& cli, const MonitorFrame& frame, const PositionTexts& position,
               Console& console) {
  const std::string url = spot_url(cli);
  const std::string body = spot_report_json(cli, frame, position, unix_seconds_now());
  // Nothing already listed waits behind a request that may take its time.
  console_flush(console);
  const std::string result = perform_spot(url, body);
  // The body carries call signs off the air, and JSON leaves DEL and the C1
  // controls unescaped: the console copy must not pass them to the terminal.
  out_line(console, terminal_safe("sent to " + url + " = " + body));
  out_line(console, result);
}

void spot_step(const Cli& cli, const MonitorFrame& frame, const PositionTexts& position,
               Console& console) {
  if (frame.frame_type != "UI" || !cli.heardmap) return;
  if (is_filtered(cli.filter, frame.call_from)) {
    out_line(console, filter_line(cli.filter));
    return;
  }
  post_spot(cli, frame, position, console);
}
