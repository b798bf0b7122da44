/*
 * Each test hands run_with a list of options, lets the real binary run to its end and compares
 * exit status, standard output and standard error with fixed expectations. Status 2 stands for a
 * refused command line or secret file, 1 for a failure while starting up, and 0 for help and
 * version. Nothing is shared between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "fixtures/direwolf.h"
#include "fixtures/process.h"

// The real program's command line: exit statuses, which stream gets what, and
// that nothing is started when the command line is refused.

namespace {

// Takes its own copy of the options and puts the binary's path in front, so callers list options
// only. The ten-second limit keeps a program that wrongly starts monitoring from hanging the test.
ProcessResult run_with(std::vector<std::string> args) {
  args.insert(args.begin(), framescout_binary());
  return run_process(args, std::chrono::seconds(10));
}

TEST(CommandLine, RejectedCommandLinesExitTwoWithMessageOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string port_tail = ". Port must be between 1 and 65535.";
  // Each row breaks one rule. In the third, port 08000 with its leading zero has to pass, since
  // the message must name 65536, the value of --uport. The last row ends in the byte 0xFF, which
  // can't occur in UTF-8.
  const Case cases[] = {
      {{}, "--ip, --port"},
      {{"--ip", "127.0.0.1", "--port", "0"}, "Invalid port number: 0" + port_tail},
      {{"--ip", "127.0.0.1", "--port", "08000", "--uport", "65536"},
       "Invalid port number: 65536" + port_tail},
      {{"-i", "127.0.0.1", "-p", "8000", "-c", "256"},
       "Invalid channel: 256. Channel must be between 0 and 255."},
      {{"--ip", "localhost", "--port", "8000"}, "localhost"},
      {{"--ip", "127.0.0.1", "--port", "8000", "--debug", "true"}, "true"},
      {{"--ip", "127.0.0.1", "--ip", "::1", "--port", "8000"}, "--ip"},
      {{"--ip", "127.0.0.1", "--port", "8000", "--my-call", "N0\xFF"}, "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = run_with(c.args);
    std::string where = c.args.empty() ? "(no arguments)" : c.args.back();
    EXPECT_FALSE(r.timed_out) << where;
    EXPECT_EQ(r.exit_code, 2) << where;
    EXPECT_EQ(r.out, "") << where;
    // Searched for rather than compared whole, because the usage text shares the stream.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << where << "\n" << r.err;
    EXPECT_NE(r.err.find("Usage: framescout [OPTIONS]"), std::string::npos) << where;
  }
}

// A secret file that cannot be read is a start refused as a command line is,
// in the same words for every secret, before anything is connected.
TEST(CommandLine, UnreadableSecretFilesExitTwoInTheSameWords) {
  HarnessTempDir dir;
  const std::string missing = dir.path + "/missing";
  const std::string tail = ": No such file or directory (os error 2)\n";
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  const Case cases[] = {
      {{"--igate", "127.0.0.1:1", "--my-call", "N0CALL", "--igate-passcode-file", missing},
       "Error: cannot read the iGate passcode file " + missing + tail},
      {{"--mqtt", "mqtt://monitor@127.0.0.1:1", "--mqtt-password-file", missing},
       "Error: cannot read the MQTT password file " + missing + tail},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--ip", "127.0.0.1", "--port", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r = run_with(args);
    EXPECT_EQ(r.exit_code, 2) << c.error;
    // An exact match, so unlike a refused option this error comes without the usage text.
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithoutRequiredOptions) {
  auto help = run_with({"-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(
      help.out.starts_with("Monitors the frames of a packet engine such as Direwolf over AGWPE, or "
                           "of a KISS TNC over TCP or a serial line.\n"))
      << help.out;
  EXPECT_NE(help.out.find("-t,--filter FILTER"), std::string::npos);

  auto version = run_with({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "framescout 0.1.1\n");
  EXPECT_EQ(version.err, "");
}

TEST(StartUp, UnsendableStatusDatagramIsFatalBeforeAnyConnection) {
  // A broadcast address, which a socket without SO_BROADCAST may not send to.
  auto r =
      run_with({"--ip", "127.0.0.1", "--port", "1", "--uip", "255.255.255.255", "--uport", "9"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
  // Other output is allowed here; only a connection attempt would show that the order of the
  // start-up steps had changed.
  EXPECT_EQ(r.out.find("Connecting"), std::string::npos) << r.out;
}

}  // namespace
