// framescout --heard FILE end to end: the list counted from KISS frames
// (direct, via, an object, an I frame) and from AGWPE monitor records, kept
// across a restart, a bad file kept as FILE.bad, and a write that fails.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/kiss_bytes.h"
#include "fixtures/process.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "heard-e2e-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stations of the heard file by "CALL/channel".
std::map<std::string, json> stations_of(const fs::path& file) {
  const json j = json::parse(contents(file));
  EXPECT_EQ(j.at("version"), 1);
  std::map<std::string, json> out;
  for (const json& s : j.at("stations"))
    out[s.at("call").get<std::string>() + "/" + std::to_string(s.at("channel").get<int>())] = s;
  return out;
}

Bytes kiss_frame(Station from, Station to, std::vector<Station> digis, int repeated,
                 std::vector<uint8_t> control, std::string_view info) {
  Bytes body = std::move(control);
  body.insert(body.end(), info.begin(), info.end());
  return kiss_bytes(ax25_bytes({.destination = to,
                                .source = from,
                                .digipeaters = std::move(digis),
                                .repeated = repeated,
                                .body = body}));
}

// Runs framescout with `args` against `engine` until standard output shows
// `last`, then stops it with TERM.
void run_until(const std::vector<std::string>& args, const std::string& last,
               std::string* err = nullptr) {
  Process scout = start_process(args);
  StopAtEnd stop{scout};
  EXPECT_TRUE(wait_stdout(scout, last, 10s)) << scout.out << scout.err;
  stop_process(scout);
  EXPECT_EQ(scout.term_signal, SIGTERM) << scout.err;
  if (err) *err = scout.err;
}

TEST(HeardFile, CountsKissAndAgwpeFramesAcrossARestart) {
  TempDir dir;
  const fs::path file = dir.path / "heard.json";
  FakeEngine tnc({{
      send_chunk(kiss_frame({"N0CALL", 9}, {"APRS", 0}, {{"WIDE1", 1}}, 0, {0x03, 0xF0},
                            "!4903.50N/07201.75W-direct")),
      send_chunk(kiss_frame({"W1AW", 0}, {"APRS", 0}, {{"DIGI", 0}, {"WIDE1", 1}, {"WIDE2", 1}}, 2,
                            {0x03, 0xF0}, "!4930.00N/07200.00W-via")),
      send_chunk(kiss_frame({"K1OBJ", 0}, {"APRS", 0}, {}, 0, {0x03, 0xF0},
                            ";LEADER   *092345z4903.50N/07201.75W>object")),
      send_chunk(kiss_frame({"N0CALL", 9}, {"W1AW", 0}, {}, 0, {0x00, 0xF0}, "hello")),
  }});
  const std::vector<std::string> common = {"--heard", file.string(), "--my-lat",
                                           "49",      "--my-lon",    "-72"};
  std::vector<std::string> kiss = {framescout_binary(), "--kiss", "--ip",
                                   "127.0.0.1",         "--port", tnc.port_text()};
  kiss.insert(kiss.end(), common.begin(), common.end());
  run_until(kiss, "hello");

  auto first = stations_of(file);
  ASSERT_EQ(first.size(), 3u) << contents(file);
  const json& n0 = first.at("N0CALL-9/0");
  EXPECT_EQ(n0.at("frames"), (json{{"UI", 1}, {"I", 1}, {"S", 0}, {"U", 0}}));
  EXPECT_EQ(n0.at("path"), "W1AW");
  EXPECT_EQ(n0.at("heard"), "direct");
  EXPECT_EQ(n0.at("last_direct"), n0.at("last_heard"));
  EXPECT_NEAR(n0.at("latitude").get<double>(), 49.0583, 1e-3);
  EXPECT_NEAR(n0.at("distance_km").get<double>(), 6.83, 0.01);
  const json& w1 = first.at("W1AW/0");
  EXPECT_EQ(w1.at("path"), "APRS,DIGI,WIDE1-1*,WIDE2-1");
  EXPECT_EQ(w1.at("heard"), "via");
  EXPECT_EQ(w1.at("via"), "WIDE1-1");
  EXPECT_TRUE(w1.at("last_direct").is_null());
  EXPECT_NEAR(w1.at("bearing_degrees").get<double>(), 0.0, 0.1);
  // An object's position is not its sender's.
  EXPECT_TRUE(first.at("K1OBJ/0").at("latitude").is_null());

  // The second run, in AGWPE mode, counts on: its monitor text has no marks,
  // so the route is unknown and the path plain.
  FakeEngine engine(
      {{wait_request(), send_chunk(monitor_frame({.info = "!4903.50N/07201.75W-agw"})), hold()}});
  std::vector<std::string> agwpe = {framescout_binary(), "--ip", "127.0.0.1", "--port",
                                    engine.port_text()};
  agwpe.insert(agwpe.end(), common.begin(), common.end());
  run_until(agwpe, "agw");

  auto second = stations_of(file);
  ASSERT_EQ(second.size(), 3u);
  const json& again = second.at("N0CALL-9/0");
  EXPECT_EQ(again.at("frames"), (json{{"UI", 2}, {"I", 1}, {"S", 0}, {"U", 0}}));
  EXPECT_EQ(again.at("first_heard"), n0.at("first_heard"));
  EXPECT_EQ(again.at("path"), "APRS,WIDE1-1,WIDE2-1");
  EXPECT_EQ(again.at("heard"), "unknown");
  EXPECT_TRUE(again.at("via").is_null());
  EXPECT_EQ(again.at("last_direct"), n0.at("last_direct"));
  EXPECT_EQ(second.at("W1AW/0"), w1);
}

TEST(HeardFile, BadFileIsKeptAndAFailedWriteWarns) {
  TempDir dir;
  const fs::path state = dir.path / "state";
  fs::create_directory(state);
  const fs::path file = state / "heard.json";
  std::ofstream(file) << "{\"version\":1,\"stations\":[{\"call\":";
  FakeEngine engine({{wait_request(), send_chunk(monitor_frame({.info = ">first"})), hold()}});
  const std::vector<std::string> args = {framescout_binary(), "--ip",    "127.0.0.1",  "--port",
                                         engine.port_text(),  "--heard", file.string()};
  std::string err;
  run_until(args, "first", &err);
  EXPECT_EQ(count_of(err, "Warning: cannot read the heard list " + file.string()), 1u) << err;
  EXPECT_NE(err.find("kept as " + file.string() + ".bad"), std::string::npos) << err;
  EXPECT_EQ(contents(state / "heard.json.bad"), "{\"version\":1,\"stations\":[{\"call\":");
  EXPECT_EQ(stations_of(file).size(), 1u);

  // The file's directory vanishes while the program runs: the write at the
  // stop fails with a warning, and the moved file is untouched.
  Process scout = start_process(args);
  StopAtEnd stop{scout};
  ASSERT_TRUE(wait_stdout(scout, "first", 10s)) << scout.err;
  const std::string before = contents(file);
  fs::rename(state, dir.path / "moved");
  stop_process(scout);
  EXPECT_EQ(count_of(scout.err, "Warning: cannot write the heard list to " + file.string()), 1u)
      << scout.err;
  EXPECT_EQ(contents(dir.path / "moved" / "heard.json"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "moved"), {}), 2);
}

}  // namespace
