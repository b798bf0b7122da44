// framescout --kiss against a fake KISS TNC on loopback: hostile streams,
// the debug dump, reconnection, and the rule that nothing is ever written to
// the TNC.

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/fake_engine.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/process.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The AX.25 bytes of a UI frame N0CALL-9 > APRS with `info`.
Bytes ui_frame(std::string_view info) {
  // 0x03 is the AX.25 control byte of a UI frame and 0xF0 the PID for "no layer 3 protocol"; the
  // debug dump test expects the latter as pid=F0.
  Bytes body = {0x03, 0xF0};
  body.insert(body.end(), info.begin(), info.end());
  return ax25_bytes({.destination = {"APRS", 0}, .source = {"N0CALL", 9}, .body = body});
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Process start_kiss_scout(const FakeEngine& tnc, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {framescout_binary(), "--kiss", "--ip",
                                   "127.0.0.1",         "--port", tnc.port_text()};
  args.insert(args.end(), more.begin(), more.end());
  return start_process(args);
}

// Stops the program on every way out of a test, also when a failed ASSERT returns early. It holds
// only a reference, so declare it after the Process: locals are destroyed in reverse order, and
// the process must still exist then.
struct StopOnExit {
  Process& process;
  ~StopOnExit() { stop_process(process); }
};

struct Hostile {
  const char* name;
  Bytes stream;
  std::string error;  ///< the Parsing error it gives, or empty for silence
};

// The order matters: the test takes the report named after the last entry, "data of another port",
// as the sign that all entries are through. In "bad escape" a whole frame follows the faulty 0xDB
// 0x41, and everything up to the closing FEND must go without a report or a second error. The 0x83
// of "end bit inside a call sign" has its lowest bit set, which AX.25 uses to mark the last
// address byte.
std::vector<Hostile> hostile_streams() {
  const Bytes start = {0xC0, 0x00};
  // The test searches the output for this text, so a damaged frame that gets listed after all is
  // noticed.
  const Bytes part = ui_frame(">never reported");
  return {
      {"bad escape",
       joined({start, Bytes(part.begin(), part.begin() + 20), {0xDB, 0x41}, part, {0xC0}}),
       "bad KISS escape: FESC followed by 0x41"},
      {"lone FESC at the end", joined({start, part, {0xDB, 0xC0}}),
       "bad KISS escape: FESC at the end of a frame"},
      {"64 KiB without FEND", joined({start, Bytes(64 * 1024, 'x')}),
       "KISS frame longer than 4096 bytes"},
      {"addresses without end bit", kiss_bytes(Bytes(80, 0x88)),
       "address without end bit within 10 addresses"},
      {"end bit inside a call sign",
       kiss_bytes(joined({{0x83}, Bytes(part.begin() + 1, part.end())})),
       "address end bit inside a call sign (byte 1)"},
      {"shorter than 15 bytes", kiss_bytes(Bytes(part.begin(), part.begin() + 10)),
       "shorter than 15 bytes (10)"},
      {"0-length frames", {0xC0, 0xC0, 0xC0, 0x00, 0xC0, 0xC0}, ""},
      {"non-data commands",
       {0xC0, 0x01, 0x32, 0xC0, 0xC0, 0x06, 'h', 'w', 0xC0, 0xC0, 0x0F, 0xC0, 0xC0, 0xFF, 0xC0},
       ""},
      {"data of another port", kiss_bytes(part, 1), ""},
  };
}

TEST(KissTcp, HostileStreamsGiveTheirErrorAndTheNextFrameIsReported) {
  // Junk before the first FEND, each hostile stream followed by a good frame,
  // then a long flood without a FEND and one more good frame.
  EngineScript script = {send_chunk(text_bytes("junk before any FEND"))};
  std::vector<std::string> errors;
  for (const Hostile& h : hostile_streams()) {
    script.push_back(send_chunk(h.stream));
    script.push_back(send_chunk(kiss_bytes(ui_frame(std::string(">after ") + h.name))));
    if (!h.error.empty()) errors.push_back("Parsing error: " + h.error);
  }
  // Leaves time to see the last small report and read VmRSS before the flood starts; otherwise
  // rss_before could already include part of it.
  script.push_back(pause_ms(1500));
  for (int i = 0; i < 32; ++i) {
    Bytes flood(1024 * 1024, 0x88);
    // Only the first block opens a frame: FEND, then the data command for port 0. No other byte is
    // a FEND, so all 32 blocks count as one frame and give the single error added below.
    if (i == 0) flood[0] = 0xC0, flood[1] = 0x00;
    script.push_back(send_chunk(std::move(flood)));
  }
  script.push_back(send_chunk(kiss_bytes(ui_frame(">after the flood"))));
  errors.push_back("Parsing error: KISS frame longer than 4096 bytes");
  FakeEngine tnc({script});

  Process scout = start_kiss_scout(tnc);
  StopOnExit stop{scout};
  ASSERT_TRUE(wait_stdout(scout, ">after data of another port", 10s)) << scout.out << scout.err;
  const long rss_before = status_kb(scout.pid, "VmRSS");
  ASSERT_TRUE(wait_stdout(scout, ">after the flood", 20s)) << scout.out << scout.err;
  const long rss_after = status_kb(scout.pid, "VmRSS");
  pump_process(scout, 200ms);

  for (const Hostile& h : hostile_streams()) {
    EXPECT_EQ(count_of(scout.out, std::string("N0CALL-9>APRS <UI>\n>after ") + h.name + "\n"), 1u)
        << h.name;
  }
  EXPECT_EQ(count_of(scout.out, "never reported"), 0u) << scout.out;
  // Nine entries are each followed by one good frame, and the frame after the flood makes ten. Any
  // further report would come from a hostile stream.
  EXPECT_EQ(count_of(scout.out, " <UI>\n"), hostile_streams().size() + 1);
  std::string expected_err;
  for (const std::string& e : errors) expected_err += e + "\n";
  // The whole text is compared, so the order counts too: six errors from the table, then the one
  // for the flood. The three entries with an empty error must write nothing.
  EXPECT_EQ(scout.err, expected_err);
  // Both values are in kB: growth below 1 MiB against 32 MiB received shows that an overlong frame
  // is not kept in memory.
  EXPECT_LT(rss_after - rss_before, 1024) << "kB grown while 32 MiB without a FEND came in";
  EXPECT_TRUE(tnc.connection(0).received.empty()) << "framescout wrote to the TNC";
}

TEST(KissTcp, DebugDumpShowsTheDecodedRecord) {
  FakeEngine tnc({{send_chunk(kiss_bytes(ui_frame("!4903.50N/07201.75W-Test")))}});
  Process scout = start_kiss_scout(tnc, {"--debug"});
  StopOnExit stop{scout};
  ASSERT_TRUE(wait_stdout(scout, "Payload (ascii):", 5s)) << scout.out << scout.err;
  pump_process(scout, 300ms);
  // The KISS frame is shown as an AGWPE record: 'U' (0x55) at offset 4, then the calls from offset
  // 8 in zero-padded fields of ten bytes. Len=24 counts the info text alone, Data Length 83 also
  // the monitor line around it.
  for (const char* line :
       {"Raw Header:\n00 00 00 00 55 00 00 00 4e 30 43 41 4c 4c 2d 39 00 00 41 50 52 53 00 00 00 "
        "00\n",
        "  Port: 0\n", "  Data Kind: 'U' (as char)\n", "  Call From: N0CALL-9\n",
        "  Call To: APRS\n", "  Data Length: 83\n",
        "Payload (ascii):\n 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=24 P=0 >["}) {
    EXPECT_EQ(count_of(scout.out, line), 1u) << line << "\n" << scout.out;
  }
  // What stands between the brackets is left unchecked: the last string above ends at "[" and this
  // one starts at "]".
  EXPECT_EQ(count_of(scout.out, "]\r!4903.50N/07201.75W-Test\r\n"), 1u) << scout.out;
}

TEST(KissTcp, ReconnectsAndDropsWhatAConnectionLeftUnfinished) {
  const Bytes second = kiss_bytes(ui_frame(">half of it"));
  // The first connection ends after these 20 bytes and the second one opens with the rest. If the
  // buffer outlived the connection, the two would join and "half of it" would be listed.
  const Bytes first_half(second.begin(), second.begin() + 20);
  const Bytes second_half(second.begin() + 20, second.end());
  FakeEngine tnc({
      {send_chunk(kiss_bytes(ui_frame(">first connection"))), send_chunk(first_half), pause_ms(200),
       close_connection()},
      {send_chunk(second_half), send_chunk(kiss_bytes(ui_frame(">second connection"))), hold()},
  });
  Process scout = start_kiss_scout(tnc);
  StopOnExit stop{scout};
  // The limit has to cover the 5000 ms reconnect delay as well.
  ASSERT_TRUE(wait_stdout(scout, ">second connection", 15s)) << scout.out << scout.err;
  pump_process(scout, 200ms);
  const std::string address = "127.0.0.1:" + tnc.port_text();
  const std::string cycle =
      "Connecting to KISS TNC at " + address + "\nConnected to KISS TNC. Waiting for frames...\n";
  EXPECT_TRUE(scout.out.starts_with(cycle)) << scout.out;
  EXPECT_EQ(count_of(scout.out, cycle), 2u) << scout.out;
  EXPECT_EQ(count_of(scout.out,
                     "Connection closed by server.\nDisconnected. Reconnecting in 5000 ms...\n"),
            1u)
      << scout.out;
  EXPECT_EQ(count_of(scout.out, ">first connection\n"), 1u);
  EXPECT_EQ(count_of(scout.out, "half of it"), 0u) << scout.out;
  // Neither the cut frame nor its loose tail may give a parsing error; bytes before the first FEND
  // of a connection are dropped silently.
  EXPECT_EQ(scout.err, "");
  EXPECT_TRUE(tnc.connection(0).received.empty());
  EXPECT_TRUE(tnc.connection(1).received.empty());
}

}  // namespace
