#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <ctime>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "common/console.h"
#include "frame/monitor_frame.h"
#include "frame/positions.h"

/// Frees an X509_STORE (one reference of it).
struct X509StoreFree {
  void operator()(X509_STORE* store) const;
};

/// The system's trusted certificates, parsed once for all the spots of a run
/// (from OpenSSL's default locations, so SSL_CERT_FILE and SSL_CERT_DIR are
/// honoured) and handed to each spot's fresh client; one per run. Reloaded
/// when the bundle file's modification time changes, and a day after it was
/// loaded.
struct TrustStore {
  std::unique_ptr<X509_STORE, X509StoreFree> store;
  std::string bundle_path;       ///< the bundle file watched for changes
  std::time_t bundle_mtime = 0;  ///< its modification time when loaded (0: none)
  long bundle_mtime_ns = 0;      ///< the nanoseconds of that time
  std::time_t loaded_at = 0;     ///< when the store was loaded (0: never)
};

/// How long a loaded trust store serves at most before it is loaded again.
inline constexpr std::time_t TRUST_STORE_MAX_AGE_S = 24 * 60 * 60;

/// The store of `trust` as of `now`: loaded first when it never was, when
/// the bundle file changed or when it is older than TRUST_STORE_MAX_AGE_S.
/// Null when no store could be made (spots then load the certificates on
/// their own).
X509_STORE* current_trust_store(TrustStore& trust, std::time_t now);

/// True when an entry of `filter` equals `call_from` byte for byte.
bool is_filtered(const std::vector<std::string>& filter, std::string_view call_from);

/// Where spots are posted: heardmap_alt verbatim when given, else the
/// built-in default endpoint.
std::string spot_url(const Cli& cli);

/// "Filter " + the list as ["a", "b"] (quote and backslash escaped) +
/// " applied, not spotted".
std::string filter_line(const std::vector<std::string>& filter);

/// One spot request under way (an easy handle of libcurl and what it points
/// at); freed with its handle.
struct SpotRequest;
struct SpotRequestFree {
  void operator()(SpotRequest* request) const;
};
using SpotRequestPtr = std::unique_ptr<SpotRequest, SpotRequestFree>;

/// Initialises libcurl once for the run; false when it cannot be.
bool spot_client_ready();

/// Prepares the POST of spot `body` to `url` with a fresh client that makes a
/// connection of its own (30 s limit for connect, send and response head;
/// body not read; http and https only, TLS verified against `store`, which
/// may be null; redirects followed, from https only to https, and
/// credentials never sent to another host; User-Agent framescout/VERSION).
/// Returns the request, or its "res = failed: " line when it cannot be made.
std::expected<SpotRequestPtr, std::string> make_spot_request(std::string url, std::string body,
                                                             X509_STORE* store);

/// The request's easy handle, for curl_easy_perform or a multi handle.
CURL* spot_request_handle(SpotRequest& request);

/// The URL the request posts to, as given.
const std::string& spot_request_url(const SpotRequest& request);

/// The body the request posts.
const std::string& spot_request_body(const SpotRequest& request);

/// The one-line "res = " outcome of the finished request, which ended with
/// `rc`; credentials shown as by shown_url, text from the server escaped.
std::string spot_result_line(SpotRequest& request, CURLcode rc);

/// How long a spot may take to connect, send and get its response head.
inline constexpr long SPOT_TIMEOUT_MS = 30000;

/// The "res = failed: time-out" line of a request given up on after
/// SPOT_TIMEOUT_MS by its caller, worded as curl words its own time-out.
std::string spot_timed_out_line(SpotRequest& request);

/// The finished request, which ended with `rc`, got a 2xx answer: the spot
/// was taken.
bool spot_accepted(SpotRequest& request, CURLcode rc);

/// "sent to {url} = {body}" for the console: credentials shown as by
/// shown_url, the whole line made terminal-safe.
std::string sent_line(std::string_view url, std::string_view body);

/// "res = failed: client, url {url}, cause: {cause}": the HTTP client itself
/// failed while it posted the spot.
std::string client_failed_line(std::string_view url, std::string_view cause);

/// "res = dropped: queue full, url {url}", the URL shown as the other outcome
/// lines show it.
std::string dropped_line(std::string_view url);

/// Posts spot `body` to `url` and waits for the outcome: the request of
/// make_spot_request, performed at once. Returns its "res = " line.
std::string post_spot(std::string url, std::string body, X509_STORE* store);
