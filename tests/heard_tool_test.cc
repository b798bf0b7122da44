// framescout-heard on a heard file: the table in each order, JSON, and the
// errors of a missing file and a bad option.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fixtures/process.h"
#include "gtest/gtest.h"
#include "station/heard_list.h"

namespace {

namespace fs = std::filesystem;

TEST(HeardTool, PrintsTheFileInTheOrderAsked) {
  const fs::path file = fs::temp_directory_path() / ("heard-tool-" + std::to_string(::getpid()));
  HeardList list;
  const Position near{49.01, -72.0};
  const Position far{50.0, -72.0};
  auto hear = [&](std::string_view call, int64_t time, const Position* at) {
    update_heard(list, HeardFrame{.call = call, .time = time, .path = "APRS", .position = at});
  };
  hear("FAR", 1766200000, &far);
  hear("BUSY", 1766200010, nullptr);
  hear("BUSY", 1766200020, nullptr);
  hear("NEAR", 1766200030, &near);
  std::ofstream(file) << heard_json(list, Position{49.0, -72.0});

  const std::string tool = FRAMESCOUT_HEARD_BINARY;
  auto first_column = [](const std::string& out) {
    std::string calls;
    std::size_t at = out.find('\n') + 1;  // past the header
    while (at < out.size()) {
      calls += out.substr(at, out.find(' ', at) - at) + " ";
      at = out.find('\n', at) + 1;
    }
    return calls;
  };
  struct Case {
    std::vector<std::string> args;
    std::string calls;
  };
  const Case cases[] = {
      {{}, "NEAR BUSY FAR "},
      {{"--sort", "count"}, "BUSY FAR NEAR "},
      {{"--sort", "call"}, "BUSY FAR NEAR "},
      {{"-s", "distance"}, "NEAR FAR BUSY "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {tool, file.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("CALL ")) << r.out;
    EXPECT_EQ(first_column(r.out), c.calls) << r.out;
  }

  ProcessResult json = run_process({tool, "--json", "--sort", "distance", file.string()});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["stations"][0]["call"], "NEAR");
  EXPECT_NEAR(j["stations"][0]["distance_km"].get<double>(), 1.11, 0.01);
  EXPECT_EQ(j["stations"][2]["frames"]["UI"], 2);

  ProcessResult missing = run_process({tool, (file.string() + ".none")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  ProcessResult bad = run_process({tool, "--sort", "loudest", file.string()});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--sort"), std::string::npos) << bad.err;
  ProcessResult version = run_process({tool, "--version"});
  EXPECT_EQ(version.out, "framescout-heard " FRAMESCOUT_VERSION "\n");
  fs::remove(file);
}

}  // namespace
