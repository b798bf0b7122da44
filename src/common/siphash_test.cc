#include "common/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SipHash13, MatchesTheReferenceVectors) {
  // Key 00..0F, messages 00..(n-1): the reference SipHash-1-3 outputs.
  const SipKey key{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
  std::string message;
  const uint64_t expected[] = {0xabac0158050fc4dcull, 0xc9f49bf37d57ca93ull, 0x82cb9b024dc7d44dull,
                               0x8bf80ab8e7ddf7fbull, 0xcf75576088d38328ull, 0xdef9d52f49533b67ull,
                               0xc50d2b50c59f22a7ull, 0xd3927d989bb11140ull, 0x369095118d299a8eull};
  for (uint64_t want : expected) {
    EXPECT_EQ(siphash13(key, message), want) << message.size();
    message += static_cast<char>(message.size());
  }
}

}  // namespace
