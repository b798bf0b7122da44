// The iGate against Direwolf's own receive-only iGate: one Direwolf decodes
// the audio of a packet list and gates it to one fake APRS-IS server, while
// framescout in AGWPE mode and in KISS mode on the same Direwolf each gate to
// another. The lines must be the same, apart from the q construct and the
// login call after it, which each iGate chooses for itself.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/aprs_is_server.h"
#include "fixtures/direwolf.h"
#include "fixtures/process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* LAST = ">Last one\r\n";

// The lines after the login, with the q construct and the call after it
// made the same.
std::vector<std::string> gated_lines(const std::string& received) {
  static const std::regex Q_CONSTRUCT(",qA[A-Z],[^,:]*:");
  std::vector<std::string> lines;
  std::size_t start = received.find("\r\n");
  if (start == std::string::npos) return lines;
  for (start += 2; start < received.size();) {
    const std::size_t end = received.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(std::regex_replace(received.substr(start, end - start), Q_CONSTRUCT,
                                       ",qA?,CALL:", std::regex_constants::format_first_only));
    start = end + 2;
  }
  return lines;
}

TEST(IgateParity, SameLinesAsDirewolfsIgate) {
  HarnessTempDir tmp;
  const std::string wav = tmp.path + "/packets.wav";
  auto made = make_packet_audio(direwolf_harness_dir() + "/igate-packets.txt", wav);
  ASSERT_TRUE(made) << made.error();
  FakeAprsIs direwolf_server({login_script("N0DW-10")});
  FakeAprsIs kiss_server({login_script("N0GATE-2")});
  FakeAprsIs agwpe_server({login_script("N0GATE-3")});
  auto engine = start_direwolf(
      tmp.path, {.config_template = "direwolf-igate.conf.in",
                 .substitutions = {{"@IGATE_PORT@", std::to_string(direwolf_server.port())}}});
  ASSERT_TRUE(engine) << engine.error();
  StopAtEnd stop_engine{engine->process};
  ASSERT_TRUE(direwolf_server.wait_received(0, "user N0DW-10 pass 13023", 10s))
      << engine->process.out;
  // Direwolf gates nothing for a few seconds after its login.
  const auto direwolf_ready = std::chrono::steady_clock::now() + 10s;

  const std::string passcode_file = tmp.path + "/passcode";
  std::ofstream(passcode_file) << "13023\n";
  auto scout = [&](std::vector<std::string> engine_args, const char* call,
                   const FakeAprsIs& server) {
    std::vector<std::string> args = {framescout_binary()};
    args.insert(args.end(), engine_args.begin(), engine_args.end());
    args.insert(args.end(), {"--my-call", call, "--igate", server.address(),
                             "--igate-passcode-file", passcode_file});
    return start_process(args);
  };
  Process kiss = scout({"--kiss", "--ip", "127.0.0.1", "--port", std::to_string(engine->kiss_port)},
                       "N0GATE-2", kiss_server);
  StopAtEnd stop_kiss{kiss};
  ASSERT_TRUE(wait_stdout(kiss, "APRS-IS: logged in to T2FAKE as N0GATE-2", 5s)) << kiss.out;
  Process agwpe = scout({"--ip", "127.0.0.1", "--port", std::to_string(engine->agw_port)},
                        "N0GATE-3", agwpe_server);
  StopAtEnd stop_agwpe{agwpe};
  ASSERT_TRUE(wait_stdout(agwpe, "APRS-IS: logged in to T2FAKE as N0GATE-3", 5s)) << agwpe.out;
  std::this_thread::sleep_until(direwolf_ready);

  auto played = play_audio(*engine, wav);
  ASSERT_TRUE(played) << played.error();
  EXPECT_TRUE(direwolf_server.wait_received(0, LAST, 20s)) << engine->process.out;
  EXPECT_TRUE(kiss_server.wait_received(0, LAST, 5s)) << kiss.out;
  EXPECT_TRUE(agwpe_server.wait_received(0, LAST, 5s)) << agwpe.out;
  std::this_thread::sleep_for(500ms);

  const std::vector<std::string> expected = gated_lines(direwolf_server.received(0));
  EXPECT_EQ(expected.size(), 9u) << direwolf_server.received(0) << engine->process.out;
  EXPECT_EQ(gated_lines(kiss_server.received(0)), expected) << kiss_server.received(0);
  EXPECT_EQ(gated_lines(agwpe_server.received(0)), expected) << agwpe_server.received(0);
}

}  // namespace
