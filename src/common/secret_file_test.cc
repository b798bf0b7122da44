#include "common/secret_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "fixtures/direwolf.h"

namespace {

// A file named on the command line comes first; the credential is looked
// for only in a directory that is set.
TEST(SecretPath, NamedFileThenCredentialsDirectory) {
  EXPECT_EQ(secret_path("/etc/named", "/run/cred", "igate-passcode"), "/etc/named");
  EXPECT_EQ(secret_path(std::nullopt, "/run/cred", "igate-passcode"), "/run/cred/igate-passcode");
  EXPECT_EQ(secret_path(std::nullopt, "", "mqtt-password"), std::nullopt);
  EXPECT_EQ(secret_path(std::nullopt, nullptr, "mqtt-password"), std::nullopt);
}

// Each row: a file's whole content and the secret read from it, or none
// when its first line is empty.
TEST(ReadSecretLine, TakesTheFirstLineWithoutItsEnd) {
  struct Case {
    std::string content;
    std::optional<std::string> secret;
  };
  const Case cases[] = {
      {"12345\n", "12345"},
      {"12345\r\n", "12345"},
      {"12345", "12345"},
      {"s3cret word\r\nsecond line\n", "s3cret word"},
      {" padded \n", " padded "},  // spaces belong to the secret
      {"a\rb\n", "a\rb"},          // only a CR that ends the line goes
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"\r\nsecond line\n", std::nullopt},
  };
  HarnessTempDir dir;
  const std::string path = dir.path + "/secret";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    const auto line = read_secret_line(path);
    if (c.secret) {
      EXPECT_EQ(line, *c.secret);
    } else {
      ASSERT_FALSE(line);
      EXPECT_EQ(line.error().kind, SecretFaultKind::EMPTY);
    }
  }
}

TEST(ReadSecretLine, MissingFileIsUnreadableWithItsErrorNumber) {
  HarnessTempDir dir;
  const auto line = read_secret_line(dir.path + "/missing");
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, SecretFaultKind::UNREADABLE);
  EXPECT_EQ(line.error().error, ENOENT);
}

}  // namespace

// A path that is no regular file is refused without waiting on it: a FIFO
// with no writer would otherwise hold up the start for ever.
TEST(ReadSecretLine, RefusesWhatIsNoRegularFileAndAnOverlongLine) {
  HarnessTempDir dir;
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string long_line = dir.path + "/long";
  std::ofstream(long_line, std::ios::binary) << std::string(SECRET_LINE_MAX + 1, 'x') << "\n";
  const struct {
    std::string path;
    SecretFaultKind kind;
    std::string text;
  } cases[] = {
      {fifo, SecretFaultKind::NOT_A_FILE, "not a regular file"},
      {dir.path, SecretFaultKind::NOT_A_FILE, "not a regular file"},
      {"/dev/zero", SecretFaultKind::NOT_A_FILE, "not a regular file"},
      {long_line, SecretFaultKind::TOO_LONG, "its first line is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    const auto line = read_secret_line(c.path);
    ASSERT_FALSE(line) << c.path;
    EXPECT_EQ(line.error().kind, c.kind) << c.path;
    EXPECT_EQ(unreadable_secret_text("iGate passcode", c.path, line.error()),
              "cannot read the iGate passcode file " + c.path + ": " + c.text);
  }
}
