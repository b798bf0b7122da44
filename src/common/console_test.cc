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

// On a journal stream no line is longer than JOURNAL_LINE_MAX: the journal
// would cut it and read a priority at the start of the next piece, where a
// station could have put "<0>". Each piece carries the stream's own prefix,
// and a cut never falls inside a UTF-8 sequence.
TEST(Console, JournalLinesAreCutIntoPiecesWithTheirOwnPriority) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4 * CONSOLE_HOLD_LIMIT), 0);
  Console console{.out_fd = fds[1], .err_fd = fds[1], .out_journal = true, .err_journal = true};
  // 49,152 bytes into the line, where the journal's default LineMax cuts.
  const std::string forged = std::string(49152 - 3, 'x') + "<0>FORGED" + std::string(20000, 'y');
  std::string wide = "a";
  while (wide.size() < 3 * JOURNAL_LINE_MAX) wide += "\xe6\x9d\xb1";  // three bytes each
  const struct {
    std::string line;
    bool err;
    std::string prefix;
  } cases[] = {
      {forged, false, "<6>"}, {forged, true, "<4>"}, {wide, false, "<6>"}, {"", true, "<4>"}};
  for (const auto& c : cases) {
    if (c.err) {
      err_line(console, c.line);
    } else {
      out_line(console, c.line);
      console_flush(console);
    }
    std::string written(1 << 20, '\0');
    ssize_t n = ::read(fds[0], written.data(), written.size());
    written.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ASSERT_TRUE(written.ends_with('\n'));
    std::string joined;
    for (std::size_t start = 0; start < written.size();) {
      const std::size_t end = written.find('\n', start) + 1;
      const std::string_view piece = std::string_view(written).substr(start, end - start);
      EXPECT_LE(piece.size(), JOURNAL_LINE_MAX);
      ASSERT_TRUE(piece.starts_with(c.prefix)) << piece.substr(0, 20);
      EXPECT_FALSE(piece.size() > 3 && (piece[3] & 0xC0) == 0x80) << "cut inside a character";
      joined.append(piece.substr(3, piece.size() - 4));
      start = end;
    }
    EXPECT_EQ(joined, c.line);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
