#include "outputs/heard_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void fill(HeardList& list, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string call = "N" + std::to_string(i);
    update_heard(list, {.call = call, .channel = 0, .time = 1700000000 + i});
  }
}

// Pulls `stream` to its end (at most `pulls` times); the text and how many
// pulls it took.
std::pair<std::string, int> drain(HttpStream& stream, int pulls = 1000) {
  std::string text;
  int n = 0;
  while (n < pulls) {
    std::string piece;
    const HttpPull got = stream.pull(piece);
    ++n;
    text += piece;
    if (got != HttpPull::more) break;
  }
  return {text, n};
}

std::size_t stations_in(const std::string& text) {
  std::size_t n = 0;
  const auto read = read_heard_json(text, [&](HeardRecord&&) { ++n; });
  EXPECT_TRUE(read) << read.error();
  return n;
}

// Unchanged, the stream gives heard_json's text, in several pieces; an
// empty list is a valid empty list.
TEST(HeardStream, GivesTheListsTextInPieces) {
  HeardList list;
  EXPECT_EQ(drain(*heard_json_stream(list, std::nullopt)).first, heard_json(list, std::nullopt));
  fill(list, 3000);
  const Position home{48.0, 11.0};
  const auto [text, pulls] = drain(*heard_json_stream(list, home));
  EXPECT_EQ(text, heard_json(list, home));
  EXPECT_GT(pulls, 3);
}

// A list that changes while the stream is sent still gives valid JSON: a
// station heard meanwhile comes with its new count, a list cleared meanwhile
// ends the stations there.
TEST(HeardStream, ListChangedMeanwhileStillGivesValidJson) {
  HeardList list;
  fill(list, 3000);
  auto stream = heard_json_stream(list, std::nullopt);
  std::string first;
  ASSERT_EQ(stream->pull(first), HttpPull::more);
  update_heard(list, {.call = "N2999", .channel = 0, .time = 1800000000});
  const std::string rest = drain(*stream).first;
  EXPECT_EQ(stations_in(first + rest), 3000u);
  EXPECT_NE(rest.find("\"call\":\"N2999\",\"channel\":0,\"first_heard\":\"2023-11-14T23:"
                      "03:19Z\",\"last_heard\":\"2027-01-15T08:00:00Z\""),
            std::string::npos);

  auto cleared = heard_json_stream(list, std::nullopt);
  clear_heard(list);
  EXPECT_EQ(stations_in(drain(*cleared).first), 0u);
}

}  // namespace
