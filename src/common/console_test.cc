#include "common/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// A standard output inherited in non-blocking mode fills up while nobody
// reads it; every line must still arrive whole once the reader catches up.
TEST(Console, NonBlockingOutputLosesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);

  std::string read_back;
  std::thread reader([&] {
    ::usleep(100 * 1000);  // let the pipe fill first
    char buf[8192];
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      read_back.append(buf, static_cast<size_t>(n));
    }
  });

  std::string expected;
  Console console{.out_fd = fds[1]};
  for (int i = 0; i < 2000; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(40, 'x');
    out_line(console, line);
    expected += line + "\n";
  }
  out_text(console, std::string(20000, 'y') + "\n");
  expected += std::string(20000, 'y') + "\n";
  console_flush(console);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(read_back.size(), expected.size());
  EXPECT_TRUE(read_back == expected);
}

// Standard output is held until a flush, or until more than the hold limit
// has gathered; a line on standard error writes what was held before it, so
// the two streams keep their order.
TEST(Console, HoldsOutputUntilAFlushAndKeepsOrderWithErrors) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4 * CONSOLE_HOLD_LIMIT), 0);
  Console console{.out_fd = fds[1], .err_fd = fds[1]};
  auto drain = [&] {
    std::string text(1 << 20, '\0');
    ssize_t n = ::read(fds[0], text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  };
  out_line(console, "one");
  out_text(console, "two\n");
  EXPECT_EQ(drain(), "");
  err_line(console, "error");
  EXPECT_EQ(drain(), "one\ntwo\nerror\n");
  out_line(console, "three");
  console_flush(console);
  EXPECT_EQ(drain(), "three\n");
  out_text(console, std::string(CONSOLE_HOLD_LIMIT, 'x') + "\n");
  EXPECT_EQ(drain().size(), CONSOLE_HOLD_LIMIT + 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Every control byte, DEL and C2 80..C2 9F become U+FFFD wherever they
// stand in a text (inside or after the eight-byte words that are tested
// together); everything else, other UTF-8 included, is kept.
TEST(TerminalSafe, ReplacesControlCharactersAtEveryPosition) {
  const std::string FFFD = "\xEF\xBF\xBD";
  const struct {
    std::string bad;
    std::string shown;
  } cases[] = {
      {std::string(1, '\0'), FFFD},
      {"\x01", FFFD},
      {"\t", FFFD},
      {"\n", FFFD},
      {"\x1B", FFFD},
      {"\x1F", FFFD},
      {"\x7F", FFFD},
      {"\xC2\x80", FFFD},
      {"\xC2\x9F", FFFD},
      {"\xC2\xA0", "\xC2\xA0"},
      {"\xC3\xA9", "\xC3\xA9"},
      {" ", " "},
      {"~", "~"},
      {"\x80", "\x80"},
      {"\xFF", "\xFF"},
  };
  const std::string clean = "N0CALL-9>APRS,WIDE1-1";
  EXPECT_EQ(terminal_safe(clean), clean);
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= clean.size(); ++at) {
      std::string text = clean.substr(0, at) + c.bad + clean.substr(at);
      std::string expected = clean.substr(0, at) + c.shown + clean.substr(at);
      std::string appended = "kept";
      append_terminal_safe(appended, text);
      EXPECT_EQ(appended, "kept" + expected) << at;
    }
  }
}

}  // namespace
