// framescout --serial: on the pseudo terminal of a real Direwolf (-p) that
// decodes gen_packets audio, and on a fake serial TNC (a socat pty pair) that
// is missing at start, appears, sends garbage, is unplugged and plugged in
// again. Direwolf links its pseudo terminal from the fixed path /tmp/kisstnc,
// where a station's own Direwolf may have its link, so it runs with a /tmp of
// its own.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/sys_error.h"
#include "fixtures/direwolf.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/process.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Where Direwolf links its pseudo terminal, in its own /tmp.
constexpr const char* DIREWOLF_LINK = "/tmp/kisstnc";

// What the host's /tmp/kisstnc is: a link and its target, something else, or
// nothing.
std::string host_link_state() {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(DIREWOLF_LINK, error);
  if (!error) return "link to " + target.string();
  return std::filesystem::exists(std::filesystem::symlink_status(DIREWOLF_LINK)) ? "not a link"
                                                                                 : "absent";
}

struct StopOnExit {
  Process& process;
  ~StopOnExit() { stop_process(process); }
};

Bytes ui_frame(std::string_view info) {
  Bytes body = {0x03, 0xF0};
  body.insert(body.end(), info.begin(), info.end());
  return ax25_bytes({.destination = {"APRS", 0}, .source = {"N0CALL", 9}, .body = body});
}

// A socat pty pair: framescout opens `line`, the test plays the TNC on `tnc`.
struct FakeSerialTnc {
  std::string line;
  std::string tnc;
  Process socat;

  bool plug_in() {
    socat = start_process({"/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + line,
                           "pty,raw,echo=0,link=" + tnc});
    return pump_process(socat, 5s, [this](const Process& p) {
      return count_of(p.err, "starting data transfer loop") > 0 ||
             (std::filesystem::exists(line) && std::filesystem::exists(tnc) &&
              count_of(p.err, "PTY is") >= 2);
    });
  }
  void unplug() { stop_process(socat); }
  // Writes `bytes` as the TNC; false when its side cannot be opened.
  bool send(const Bytes& bytes) const {
    int fd = ::open(tnc.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // Whatever framescout wrote to the line would be waiting here.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 0) ok = false;
    ::close(fd);
    return ok;
  }
};

TEST(KissSerial, FakeTncMissingThenGarbageThenUnpluggedAndBack) {
  HarnessTempDir tmp;
  FakeSerialTnc tnc{.line = tmp.path + "/ttyKISS", .tnc = tmp.path + "/tnc"};
  Process scout = start_process({framescout_binary(), "--serial", tnc.line, "--baud", "38400"});
  StopOnExit stop{scout};
  const std::string missing = "Failed to open " + tnc.line + ": " + sys_error_text(ENOENT);
  ASSERT_TRUE(wait_stderr(scout, missing, 5s)) << scout.out << scout.err;

  ASSERT_TRUE(tnc.plug_in()) << tnc.socat.err;
  StopOnExit stop_socat{tnc.socat};
  ASSERT_TRUE(wait_stdout(scout, "Connected to KISS TNC. Waiting for frames...", 10s))
      << scout.out << scout.err;
  Bytes garbage(3000, 0);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint8_t& b : garbage)
    if (b == 0xC0) b = 0x41;
  Bytes first = garbage;
  const Bytes frame = kiss_bytes(ui_frame(">after garbage"));
  first.insert(first.end(), frame.begin(), frame.end());
  ASSERT_TRUE(tnc.send(first)) << "framescout wrote to the TNC, or its side would not open";
  ASSERT_TRUE(wait_stdout(scout, "N0CALL-9>APRS <UI>\n>after garbage\n", 5s)) << scout.out;

  tnc.unplug();
  ASSERT_TRUE(wait_stdout(scout, "Disconnected. Reconnecting in 5000 ms...", 5s, 2)) << scout.out;
  ASSERT_TRUE(tnc.plug_in()) << tnc.socat.err;
  ASSERT_TRUE(wait_stdout(scout, "Connected to KISS TNC. Waiting for frames...", 15s, 2))
      << scout.out << scout.err;
  ASSERT_TRUE(tnc.send(kiss_bytes(ui_frame(">plugged in again"))));
  ASSERT_TRUE(wait_stdout(scout, ">plugged in again\n", 5s)) << scout.out;

  const std::string opening = "Opening KISS TNC on " + tnc.line + " at 38400 baud\n";
  EXPECT_TRUE(scout.out.starts_with(opening)) << scout.out;
  EXPECT_GE(count_of(scout.out, opening), 3u);
  EXPECT_EQ(count_of(scout.out, " <UI>\n"), 2u) << scout.out;
  // The line went away under the read: an error or the end of the stream.
  EXPECT_TRUE(count_of(scout.err, "Read error: ") + count_of(scout.out, "Serial line closed.") >= 1)
      << scout.out << scout.err;
  EXPECT_EQ(count_of(scout.err, "Parsing error"), 0u) << scout.err;
}

TEST(KissSerial, DirewolfPseudoTerminal) {
  HarnessTempDir tmp;
  if (auto permitted = private_tmp_permitted(tmp.path); !permitted)
    GTEST_SKIP() << "Direwolf -p links /tmp/kisstnc, and it cannot be given a /tmp of its own "
                    "here, so the host's is left alone: "
                 << permitted.error();
  const std::string host_before = host_link_state();
  const std::string wav = tmp.path + "/packets.wav";
  auto made = make_packet_audio(direwolf_harness_dir() + "/packets.txt", wav);
  ASSERT_TRUE(made) << made.error();
  auto engine = start_direwolf(tmp.path, {.extra_args = {"-p"}, .private_tmp = true});
  ASSERT_TRUE(engine) << engine.error();
  StopOnExit stop_engine{engine->process};
  const std::string link = tmp.path + "/kisstnc";
  ASSERT_TRUE(std::filesystem::is_symlink(link)) << engine->process.out;
  EXPECT_EQ(host_link_state(), host_before);

  Process scout = start_process({framescout_binary(), "--serial", link});
  StopOnExit stop{scout};
  ASSERT_TRUE(wait_stdout(scout, "Connected to KISS TNC. Waiting for frames...", 5s))
      << scout.out << scout.err;
  auto played = play_audio(*engine, wav);
  ASSERT_TRUE(played) << played.error();
  wait_stdout(scout, "Plain UI frame, not APRS\n", 10s);
  pump_process(scout, 300ms);
  EXPECT_TRUE(
      scout.out.starts_with("Opening KISS TNC on " + link +
                            " at 9600 baud\nConnected to KISS TNC. Waiting for frames...\n"))
      << scout.out;
  for (const char* report :
       {"N0CALL-9>APRS,WIDE1-1,WIDE2-1 <UI>\n!4903.50N/07201.75W-Test beacon\n",
        "N1ABC-7>APRS,WIDE2-1 <UI>\n!4903.  N/07201.  W>Ambiguous mobile\n",
        "N2DEF-5>APRS <UI>\n@092345z3345.12S/15112.34E_Timestamped weather\n",
        "N3GHI>APRS <UI>\n=4124.55n/08151.22w-lower case hemispheres\n",
        "N4JKL>APRS <UI>\n:N0CALL-9 :Hello from the demo{17\n",
        "N0CALL-9>APRS <UI>\n>Status: on the air\n",
        "N5MNO>APRS,WIDE1-1 <UI>\n}W1XYZ-2>APRS,TCPIP,N5MNO*:!4237.14N/07120.83W#Relayed "
        "igate\nDropping location, looks like 3rd party\n",
        "N6PQR>BEACON <UI>\nPlain UI frame, not APRS\n"}) {
    EXPECT_EQ(count_of(scout.out, report), 1u) << report << scout.out;
  }
  EXPECT_EQ(count_of(scout.out, " <UI>\n"), 8u) << scout.out;
  EXPECT_EQ(scout.err, "");
  EXPECT_EQ(host_link_state(), host_before);
}

}  // namespace
