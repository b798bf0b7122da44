#include "outputs/heard_stream.h"

#include <cstdint>
#include <vector>

namespace {

/// About how much one pull writes.
constexpr std::size_t PIECE_BYTES = 48 * 1024;

struct HeardCursor {
  const HeardList& list;
  std::optional<Position> home;
  std::vector<uint32_t> order;  ///< places in `entries`, least recently heard first
  std::size_t next = 0;
  bool started = false;  ///< the head is written
  bool written = false;  ///< a station is written
};

HttpPull pull_stations(HeardCursor& c, std::string& out) {
  if (!c.started) out += HEARD_JSON_HEAD;
  c.started = true;
  while (c.next < c.order.size() && out.size() < PIECE_BYTES) {
    const uint32_t at = c.order[c.next];
    // A list cleared meanwhile has fewer entries.
    if (at < c.list.entries.size()) {
      const HeardEntry& e = *c.list.entries[at];
      append_heard_station_json(out, e.key, e.station, c.home, !c.written);
      c.written = true;
    }
    ++c.next;
  }
  if (c.next < c.order.size()) return HttpPull::more;
  out += HEARD_JSON_TAIL;
  return HttpPull::end;
}

}  // namespace

std::shared_ptr<HttpStream> heard_json_stream(const HeardList& list,
                                              const std::optional<Position>& home) {
  auto cursor = std::make_shared<HeardCursor>(HeardCursor{.list = list, .home = home});
  cursor->order.reserve(list.entries.size());
  for (const HeardEntry* e = list.oldest; e; e = e->newer) cursor->order.push_back(e->index);
  auto stream = std::make_shared<HttpStream>();
  stream->pull = [cursor](std::string& out) { return pull_stations(*cursor, out); };
  return stream;
}
