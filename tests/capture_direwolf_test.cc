// framescout --pcap and --log in AGWPE mode against a real Direwolf: the
// packets of tests/direwolf/packets.txt, turned into audio and decoded there,
// come back as the engine's raw frames and are kept in both files.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "fixtures/direwolf.h"
#include "fixtures/process.h"
#include "fixtures/tshark.h"
#include "frame/log_line.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CaptureDirewolf, EveryPacketDecodedThereIsKeptInBothFiles) {
  HarnessTempDir tmp;
  auto run = start_packet_engine(tmp.path);
  ASSERT_TRUE(run) << run.error();
  StopAtEnd stop_engine{run->engine.process};
  const std::vector<std::string>& list = run->list;

  const std::string pcap = tmp.path + "/air.pcap", log = tmp.path + "/air.log";
  Process scout =
      start_process({framescout_binary(), "--ip", "127.0.0.1", "--port",
                     std::to_string(run->engine.agw_port), "--pcap", pcap, "--log", log});
  StopAtEnd stop_scout{scout};
  auto heard = hear_packets(*run, scout);
  ASSERT_TRUE(heard) << heard.error();

  // Each line is the packet as it was sent, after its time and channel 0
  // (gen_packets sends each line of the list with its line feed).
  const std::vector<std::string> lines = file_lines(log);
  ASSERT_EQ(lines.size(), list.size()) << scout.out;
  std::vector<std::string> infos;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(25), "0 " + list[i] + "<0x0a>");
    const auto record = parse_log_line(lines[i]);
    ASSERT_TRUE(record) << record.error() << " in " << lines[i];
    EXPECT_EQ(record->kind, LogKind::UI);
    const std::string info = list[i].substr(list[i].find(':') + 1) + "\n";
    infos.push_back(
        hex_text(std::span(reinterpret_cast<const uint8_t*>(info.data()), info.size())));
  }

  const std::string tshark = tshark_path();
  if (tshark.empty()) {
    std::fprintf(stderr, "tshark is not installed: the capture is not dissected\n");
    return;
  }
  const ProcessResult r =
      run_process({tshark, "-r", pcap, "-T", "fields", "-E", "separator=|", "-e", "frame.protocols",
                   "-e", "ax25_kiss.port", "-e", "data.data"},
                  30s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  for (const std::string& info : infos) want += "ax25_kiss:ax25:ax25_nol3:data|0|" + info + "\n";
  EXPECT_EQ(r.out, want);
  // The addresses as the dissector names them.
  const ProcessResult full = run_process({tshark, "-r", pcap, "-V"}, 30s);
  EXPECT_EQ(count_of(full.out, "AX.25, Src: N0CALL-9, Dst: APRS, "), 2u) << full.out;
  EXPECT_EQ(count_of(full.out, "AX.25, Src: N5MNO, Dst: APRS, "), 1u) << full.out;
  EXPECT_EQ(count_of(full.out, "    Via 1: WIDE1-1\n"), 2u) << full.out;
}

}  // namespace
