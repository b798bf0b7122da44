// framescout --heard FILE with a hostile file in its place: a FIFO does not
// hold the start (and TERM still ends it), a file of junk keys does not grow
// the program, and a write past the file size limit is a warning.

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/agwpe_bytes.h"
#include "fixtures/fake_engine.h"
#include "fixtures/process.h"
#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "heard-hostile-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::vector<std::string> args_for(const FakeEngine& engine, const fs::path& file) {
  return {framescout_binary(), "--ip",    "127.0.0.1",  "--port",
          engine.port_text(),  "--heard", file.string()};
}

TEST(HeardHostile, AFifoInThePlaceOfTheFileNeitherHoldsTheStartNorStopsTerm) {
  TempDir dir;
  const fs::path file = dir.path / "heard.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  FakeEngine engine({{wait_request(), send_chunk(monitor_frame({.info = ">first"})), hold()}});
  Process scout = start_process(args_for(engine, file));
  StopAtEnd stop{scout};
  EXPECT_TRUE(wait_stdout(scout, "first", 10s)) << scout.err;
  EXPECT_NE(scout.err.find("cannot read the heard list " + file.string() + " (not a regular file)"),
            std::string::npos)
      << scout.err;
  stop_process(scout);
  EXPECT_EQ(scout.term_signal, SIGTERM) << scout.err;
  EXPECT_TRUE(fs::is_fifo(file));
  EXPECT_FALSE(fs::exists(dir.path / "heard.json.bad"));
}

TEST(HeardHostile, JunkKeysBesideTheStationsAreNotKept) {
  TempDir dir;
  const fs::path file = dir.path / "heard.json";
  {
    // About 24 MB of small objects under a key the program does not read:
    // as a tree they took hundreds of MB.
    std::ofstream out(file);
    out << "{\"version\":1,\"junk\":[";
    for (int i = 0; i < 2'000'000; ++i) out << (i ? "," : "") << "{\"k\":[1]}";
    out << "],\"stations\":[]}";
  }
  FakeEngine engine({{wait_request(), send_chunk(monitor_frame({.info = ">first"})), hold()}});
  Process scout = start_process(args_for(engine, file));
  StopAtEnd stop{scout};
  ASSERT_TRUE(wait_stdout(scout, "first", 20s)) << scout.err;
  const long peak_kb = status_kb(scout.pid, "VmHWM");
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, 64 * 1024) << "peak RSS kB";
  EXPECT_EQ(scout.err.find("Warning"), std::string::npos) << scout.err;
}

TEST(HeardHostile, AWritePastTheFileSizeLimitWarnsAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir.path / "heard.json";
  const std::string old = "{\"version\":1,\"stations\":[]}";
  std::ofstream(file) << old;
  FakeEngine engine({{wait_request(), send_chunk(monitor_frame({.info = ">first"})), hold()}});
  std::vector<std::string> args = {"/usr/bin/prlimit", "--fsize=10", "--"};
  for (const std::string& a : args_for(engine, file)) args.push_back(a);
  Process scout = start_process(args);
  StopAtEnd stop{scout};
  ASSERT_TRUE(wait_stdout(scout, "first", 10s)) << scout.err;
  stop_process(scout);
  EXPECT_EQ(scout.term_signal, SIGTERM) << scout.err;
  EXPECT_EQ(count_of(scout.err, "Warning: cannot write the heard list to " + file.string()), 1u)
      << scout.err;
  EXPECT_NE(scout.err.find("too large"), std::string::npos) << scout.err;
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 1);
}

}  // namespace
