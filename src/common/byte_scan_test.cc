#include "common/byte_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_line_end(uint8_t b) {
  return b == '\r' || b == '\n';
}
bool is_dropped(uint8_t b) {
  return !((b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r');
}
bool is_token_end(uint8_t b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '<';
}
bool is_unsafe(uint8_t b) {
  return b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xD8 || b == 0xE2 || b == 0xEF;
}

template <typename Pred>
size_t first_where(const std::string& s, Pred pred) {
  for (size_t i = 0; i < s.size(); ++i)
    if (pred(static_cast<uint8_t>(s[i]))) return i;
  return s.size();
}

// Every byte value at every offset of texts of 0..40 bytes (so in the first
// and second 16-byte block and in the tail), after a clean prefix and with a
// second hit later on: each scan finds exactly the first hit, as a byte loop
// would.
TEST(ByteScan, FindsTheFirstHitAtAnyOffset) {
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string s(len, 'a');
        if (at < len) s[at] = static_cast<char>(value);
        if (at + 3 < len) s[at + 3] = '\n';
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        ASSERT_EQ(printable_run(p, len), first_where(s, is_dropped))
            << len << " " << at << " " << value;
        ASSERT_EQ(via_token_run(s.data(), len), first_where(s, is_token_end))
            << len << " " << at << " " << value;
        ASSERT_EQ(terminal_clean_run(s.data(), len), first_where(s, is_unsafe))
            << len << " " << at << " " << value;
      }
    }
  }
}

// Every stop is visited, in order, at any offset and in any block; the
// visit ends where the callback says so.
TEST(ByteScan, VisitsEveryLineEndAndDroppedByte) {
  auto is_stop = [](uint8_t b) { return is_line_end(b) || is_dropped(b); };
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string s(len, 'a');
        if (at < len) s[at] = static_cast<char>(value);
        if (at + 5 < len) s[at + 5] = '\r';
        if (len > 17) s[17] = '\n';
        std::vector<size_t> expected;
        for (size_t i = 0; i < len; ++i)
          if (is_stop(static_cast<uint8_t>(s[i]))) expected.push_back(i);
        std::vector<size_t> seen;
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        EXPECT_TRUE(for_each_line_end_or_dropped(p, len, [&](size_t i) {
          seen.push_back(i);
          return true;
        }));
        ASSERT_EQ(seen, expected) << len << " " << at << " " << value;
        if (expected.size() < 2) continue;
        seen.clear();
        EXPECT_FALSE(for_each_line_end_or_dropped(p, len, [&](size_t i) {
          seen.push_back(i);
          return seen.size() < 2;
        }));
        ASSERT_EQ(seen, (std::vector<size_t>{expected[0], expected[1]}));
      }
    }
  }
}

// Every byte value at every place of a call-sign field, before and after its
// first NUL: only the bytes before the NUL count.
TEST(ByteScan, CallSignFieldsAreMeasuredUpToTheirFirstNul) {
  for (size_t nul_at = 0; nul_at <= 10; ++nul_at) {
    for (size_t at = 0; at < 10; ++at) {
      for (int value = 1; value < 256; ++value) {
        uint8_t field[10];
        std::memset(field, 'A', sizeof field);
        field[at] = static_cast<uint8_t>(value);
        if (nul_at < 10) field[nul_at] = 0;
        const FieldScan scan = scan_field10(field);
        size_t length = 0;
        while (length < 10 && field[length] != 0) ++length;
        bool ascii = true, printable = true;
        for (size_t i = 0; i < length; ++i) {
          ascii &= field[i] < 0x80;
          printable &= field[i] >= 0x20 && field[i] <= 0x7E;
        }
        ASSERT_EQ(scan.length, length) << nul_at << " " << at << " " << value;
        ASSERT_EQ(scan.ascii, ascii) << nul_at << " " << at << " " << value;
        ASSERT_EQ(scan.printable, printable) << nul_at << " " << at << " " << value;
      }
    }
  }
}

TEST(ByteScan, NodesInShortAsciiTextInAnyCaseAndPlace) {
  for (const char* yes :
       {"NODES", "nodes", "NoDeS", "XNODES1", "NNODES", "NODNODES", "0123456789ANODES"}) {
    EXPECT_TRUE(short_ascii_has_nodes(yes, std::strlen(yes))) << yes;
  }
  for (const char* no :
       {"", "APRS", "NODE", "N0DES", "NODE S", "NODEZ", "0123456789ANODE", "[ODES", "NODE\x13"}) {
    EXPECT_FALSE(short_ascii_has_nodes(no, std::strlen(no))) << no;
  }
  // Only the given length counts.
  EXPECT_FALSE(short_ascii_has_nodes("NODES", 4));
}

// A scan never reads past the end it is given: bytes beyond it are not seen.
TEST(ByteScan, StopsAtTheGivenLength) {
  const std::string s = std::string(20, 'a') + "\r\x01";
  EXPECT_EQ(printable_run(reinterpret_cast<const uint8_t*>(s.data()), 21), 21u);
  EXPECT_EQ(terminal_clean_run(s.data(), 20), 20u);
}

}  // namespace
