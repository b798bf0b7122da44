#pragma once

#include <openssl/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "common/console.h"
#include "monitor/monitor_frame.h"
#include "report/positions.h"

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

/// The spot step for one frame: nothing unless frame_type is "UI" and
/// heardmap is set; a filtered source prints the filter line; otherwise the
/// spot is posted and its outcome printed.
void spot_step(const Cli& cli, const MonitorFrame& frame, const PositionTexts& position,
               Console& console, TrustStore& trust);

/// True when an entry of `filter` equals `call_from` byte for byte.
bool is_filtered(const std::vector<std::string>& filter, std::string_view call_from);

/// Where spots are posted: heardmap_alt verbatim when given, else the
/// built-in default endpoint.
std::string spot_url(const Cli& cli);

/// "Filter " + the list as ["a", "b"] (quote and backslash escaped) +
/// " applied, not spotted".
std::string filter_line(const std::vector<std::string>& filter);

/// Posts the frame's spot with a fresh client and connection (30 s limit for
/// connect, send and response head; body not read; http and https only, TLS
/// verified against `trust`; redirects followed, from https only to https,
/// and credentials never sent to another host; User-Agent
/// framescout/VERSION), then prints the sent line and a one-line "res = "
/// outcome, credentials shown as by shown_url. Never fails.
void post_spot(const Cli& cli, const MonitorFrame& frame, const PositionTexts& position,
               Console& console, TrustStore& trust);
