#include "common/secret_file.h"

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
