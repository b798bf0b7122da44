// CPU time of the spotting thread per HTTPS spot, against a local server
// whose test CA is added to a copy of the system's bundle (so each parse of
// the bundle costs what the system's does). Two ways, alternating in rounds:
// the run's shared trust store, and a store loaded afresh for every spot
// (what a client that reads the bundle itself does). Each spot is its own
// client, connection and verified handshake either way.
//
//   spot_cpu [SPOTS_PER_ROUND] [ROUNDS]

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/console.h"
#include "fixtures/http_server.h"
#include "fixtures/test_ca.h"
#include "frame/json_events.h"
#include "frame/monitor_frame.h"
#include "outputs/spot.h"

namespace {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int spots = argc > 1 ? std::atoi(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  TestCa ca;
  const std::string bundle = ca.dir + "/bundle.pem";
  std::ofstream(bundle, std::ios::binary)
      << read_all("/etc/ssl/certs/ca-certificates.crt") << read_all(ca.ca_file);
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);

  TestHttpServer server({.tls = true, .cert_file = ca.cert_file, .key_file = ca.key_file});
  Cli cli;
  cli.heardmap = true;
  cli.heardmap_alt = server.url();
  MonitorFrame frame;
  frame.call_from = "N0CALL-9";
  frame.frame_type = "UI";
  frame.text = " 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=8 >\r>beacon\r";

  const std::string url = spot_url(cli);
  const std::string body = spot_report_json(cli, frame, {}, unix_seconds_now());
  TrustStore shared;
  auto post = [&](TrustStore& trust) {
    (void)post_spot(url, body, current_trust_store(trust, unix_seconds_now()));
  };
  post(shared);  // the one parse of the run, not counted
  std::vector<double> shared_ms, fresh_ms;
  for (int round = 0; round < rounds; ++round) {
    double start = thread_cpu_ms();
    for (int i = 0; i < spots; ++i) post(shared);
    shared_ms.push_back((thread_cpu_ms() - start) / spots);
    start = thread_cpu_ms();
    for (int i = 0; i < spots; ++i) {
      TrustStore fresh;
      post(fresh);
    }
    fresh_ms.push_back((thread_cpu_ms() - start) / spots);
  }

  const auto answered = server.requests().size();
  std::printf("spots answered: %zu of %d\n", answered, 1 + 2 * spots * rounds);
  std::printf("CPU per spot, store parsed once per run:  %.2f ms (median of %d rounds)\n",
              median(shared_ms), rounds);
  std::printf("CPU per spot, store parsed for each spot: %.2f ms\n", median(fresh_ms));
  return answered == static_cast<size_t>(1 + 2 * spots * rounds) ? 0 : 1;
}
