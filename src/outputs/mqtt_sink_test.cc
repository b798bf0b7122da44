/*
 * Checks where mqtt_password looks for the broker password, using real files: a named file wins
 * over the credentials directory, and a missing credential gives no password instead of an error.
 */
#include "outputs/mqtt_sink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/framescout-mqtt-sink-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(MqttPassword, FileThenCredentialsDirectoryThenNone) {
  TempDir dir;
  // Both the carriage return and the second line must be cut off.
  std::ofstream(dir.path + "/named") << "from file\r\nsecond line\n";
  std::ofstream(dir.path + "/mqtt-password") << "from credentials";
  Cli cli;
  EXPECT_EQ(mqtt_password(cli, nullptr), std::nullopt);
  EXPECT_EQ(mqtt_password(cli, ""), std::nullopt);
  EXPECT_EQ(mqtt_password(cli, "/nonexistent-dir"), std::nullopt);
  EXPECT_EQ(mqtt_password(cli, dir.path.c_str()), "from credentials");
  cli.mqtt_password_file = dir.path + "/named";
  EXPECT_EQ(mqtt_password(cli, dir.path.c_str()), "from file");
  cli.mqtt_password_file = dir.path + "/missing";
  // The directory still holds a usable password, so a missing named file must fail without falling
  // back to it.
  auto missing = mqtt_password(cli, dir.path.c_str());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(dir.path + "/missing: "), std::string::npos) << missing.error();
}

}  // namespace
