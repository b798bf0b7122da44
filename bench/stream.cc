/*
 * Generates a seeded, made-up stream of AGWPE frames and works out how many bytes a monitor's
 * console, debug dump and UDP event take for each of them. The generator invents a frame together
 * with the facts a reader would extract from it; the frame is then serialized, and its cost is
 * computed from those facts and the raw bytes. One random engine drives the choices, so an added
 * or removed draw changes the frames after it. Costs must be computed in stream order, because an
 * event carries the sender's last known position. The small file helpers at the end store the
 * results for other tools.
 */
#include "stream.h"

#include "wire/agwpe_frame.h"

#include <charconv>
#include <cstdio>
#include <random>
#include <string_view>
#include <unordered_map>

namespace {

// Only the length matters here; it is added to both the console and the debug cost of a refused
// position.
constexpr std::string_view REFUSAL_LINE = "Dropping location, looks like 3rd party\n";
// The space stands here three times among 34 characters, so it turns up about three times as often
// as a given letter. Quotes and backslashes are absent, so this text never grows when escaped for
// JSON.
constexpr std::string_view TEXT_CHARS = "abcdefghijklmnopqrstuvwxyz   .,-!?";
constexpr int STATION_PAIRS = 40;

// What the generator knows about one frame, from which its cost follows.
struct StreamFrame {
  int32_t port = STREAM_CHANNEL;
  char data_kind = 'U';
  std::string call_from;
  std::string call_to;
  std::string via;  // empty: no "Via " in the text
  // The type as the console line and the event show it, which can be shorter than the bracket text
  // in the data.
  std::string frame_type;
  bool dropped = false;  // XID, NODES or another channel: no output at all
  // Each entry costs its length plus one line end on the console.
  std::vector<std::string> info_lines;
  std::string data;  // the whole data part as sent
  bool has_position = false;
  bool third_party = false;
  std::string latitude;  // position texts when has_position
  std::string longitude;
};

// Without a precision, to_chars gives the shortest digits that read back as the same double, and
// the fixed format rules out an exponent. The number of digits therefore varies, and with it the
// size of the event.
std::string coordinate_text(double value) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

// Decimal degrees from the degree digits and the five-character minutes text,
// the way a position report is read: minutes divided by 60, then added.
double degrees(int whole, const std::string& minutes, bool negative) {
  double m = 0;
  std::from_chars(minutes.data(), minutes.data() + minutes.size(), m);
  // The order of the operations matters, since rounding decides the last digits and so the text
  // length. For 49 and "03.50" this is 49 + 3.5 / 60, written as 49.05833333333333.
  double value = whole + m / 60.0;
  return negative ? -value : value;
}

// Two digits a byte with one separator between bytes: 36 bytes take 107 characters. Zero is
// handled apart because 3 * 0 - 1 would wrap around.
std::size_t hex_len(std::size_t n) {
  return n == 0 ? 0 : 3 * n - 1;
}

// Counts what printable() keeps, without building the string; the two tests must stay the same.
std::size_t printable_len(std::span<const uint8_t> bytes) {
  std::size_t n = 0;
  for (uint8_t b : bytes) {
    if ((b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D) ++n;
  }
  return n;
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if ((b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D) out.push_back(c);
  }
  return out;
}

// Escapes only these five characters. That is enough because the text passed in has been through
// printable() or is made of plain ASCII calls, paths and frame types, so no other control byte
// gets here.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

struct Generator {
  std::mt19937 rng;
  std::vector<std::string> sources;
  std::vector<std::pair<std::string, std::string>> pairs;
  // The latest accepted position texts by sender. cost_of() fills and reads this while the stream
  // is being built.
  std::unordered_map<std::string, std::pair<std::string, std::string>> last_positions;
  int clock = 0;

  explicit Generator(uint32_t seed) : rng(seed) {
    static constexpr std::string_view PREFIXES[] = {"K", "N", "W", "DL", "G", "VK", "JA", "PA"};
    for (int k = 0; k < STREAM_APRS_SOURCES; ++k) {
      // Builds a call from the index alone, without random draws: k = 25 gives "N", then 5, then
      // the letters C, F and K from rest = 2, then "-9", so "N5CFK-9". The longest possible result
      // is nine characters, which fits the ten-byte call field.
      std::string call(PREFIXES[k % 8]);
      call += static_cast<char>('0' + k % 10);
      int rest = k / 10;
      for (int i = 0; i < 3; ++i, rest /= 7) call += static_cast<char>('A' + (rest % 7) + i * 5);
      if (k % 3 != 0) call += "-" + std::to_string(k % 16);
      sources.push_back(call);
    }
    for (int p = 0; p < STATION_PAIRS; ++p) {
      // Pair 0 is "PA0AXY" with "ON3AZ-0", and pair 5 is "PA5FXY" with "ON8CZ". With 40 pairs p /
      // 2 ends at 19, so the second call's letter stays within A to T.
      std::string a = "PA" + std::to_string(p % 10) + static_cast<char>('A' + p % 26) + "XY";
      std::string b = "ON" + std::to_string((p + 3) % 10) + static_cast<char>('A' + p / 2) + "Z";
      if (p % 2 == 0) b += "-" + std::to_string(p % 10);
      pairs.emplace_back(a, b);
    }
  }

  // Gives 0 to n - 1 and uses one draw. n must be positive, as 0 would divide by zero.
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  std::string words(int min_len, int max_len) {
    // Both limits are included: words(5, 40) adds 0 to 35 to 5.
    int len = min_len + pick(max_len - min_len + 1);
    std::string s;
    for (int i = 0; i < len; ++i) s += TEXT_CHARS[pick(static_cast<int>(TEXT_CHARS.size()))];
    return s;
  }

  std::string stamp() {
    // The clock counts calls, not time: seven calls in a row share one second, so call 25200 is
    // the first to read "01:00:00". It starts over after 24 hours.
    int t = clock++ / 7;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", (t / 3600) % 24, (t / 60) % 60, t % 60);
    return buf;
  }

  // Header line of the engine's monitor text, without its line end.
  std::string header(const StreamFrame& f, int radio_port, const std::string& bracket) {
    // The result looks like " 1:Fm W1GATE-10 To APRS Via WIDE2-1 <UI pid=F0 Len=30 PF=0
    // >[00:00:12]". Building a header advances the clock by one call.
    std::string h = " " + std::to_string(radio_port) + ":Fm " + f.call_from + " To " + f.call_to;
    if (!f.via.empty()) h += " Via " + f.via;
    h += " <" + bracket + " >[" + stamp() + "]";
    return h;
  }

  // An uncompressed position "DDMM.mmN/DDDMM.mmW"; fills in the texts that a
  // reader of it would store.
  std::string position(StreamFrame& f, int station) {
    // Degrees and hemisphere follow from the station number, so a station only moves within one
    // degree as its minutes are drawn. Station 125 with minutes 07.30 both times gives
    // "1507.30S/12507.30E", stored as negative latitude and positive longitude.
    int lat_deg = 10 + station % 60;
    int lon_deg = station % 180;
    char lat_min[8];
    char lon_min[8];
    std::snprintf(lat_min, sizeof lat_min, "%02d.%02d", pick(60), pick(100));
    std::snprintf(lon_min, sizeof lon_min, "%02d.%02d", pick(60), pick(100));
    bool south = station % 5 == 0;
    bool west = station % 2 == 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%s%c/%03d%s%c", lat_deg, lat_min, south ? 'S' : 'N',
                  lon_deg, lon_min, west ? 'W' : 'E');
    f.has_position = true;
    f.latitude = coordinate_text(degrees(lat_deg, lat_min, south));
    f.longitude = coordinate_text(degrees(lon_deg, lon_min, west));
    return buf;
  }

  std::string aprs_via() {
    static constexpr std::string_view VIAS[] = {"", "WIDE1-1", "WIDE1-1,WIDE2-1", "DB0ABC*,WIDE2-1",
                                                "WIDE2-2"};
    return std::string(VIAS[pick(5)]);
  }

  StreamFrame aprs_position(int station, int32_t port) {
    static constexpr std::string_view DESTS[] = {"APRS", "APDW16", "APX219", "APMI06"};
    StreamFrame f;
    f.port = port;
    f.call_from = sources[station];
    f.call_to = DESTS[station % 4];
    f.via = aprs_via();
    f.frame_type = "UI";
    std::string info;
    switch (pick(4)) {
      case 0:
        info = "!";
        break;
      case 1:
        info = "=";
        break;
      case 2:
        // Only the two hour digits come from the clock, as in "@001234z". The call still advances
        // the clock, so this frame takes two steps of it, one here and one in the header.
        info = "@" + stamp().substr(0, 2) + "1234z";
        break;
      default:
        info = "/" + stamp().substr(0, 2) + "5959h";
        break;
    }
    info += position(f, station) + (pick(2) ? ">" : "-") + words(0, 43);
    f.info_lines = {info};
    // Len counts the info text alone, not the line ends or the closing zero byte.
    f.data = header(f, port + 1, "UI pid=F0 Len=" + std::to_string(info.size()) + " PF=0") + "\r" +
             info + "\n\r";
    // Appended on its own because a zero inside a string literal would end it. It counts in the
    // data length and the hex dump but not in the printable text.
    f.data.push_back('\0');
    return f;
  }

  StreamFrame aprs_status(int station) {
    StreamFrame f;
    f.call_from = sources[station];
    f.call_to = "APRS";
    f.via = aprs_via();
    f.frame_type = "UI";
    std::string info = ">" + words(5, 40);
    f.info_lines = {info};
    f.data = header(f, 1, "UI pid=F0 Len=" + std::to_string(info.size()) + " PF=0") + "\r" + info +
             "\n\r";
    f.data.push_back('\0');
    return f;
  }

  StreamFrame third_party() {
    StreamFrame f;
    f.call_from = "W1GATE-10";
    f.call_to = "APRS";
    f.via = "WIDE2-1";
    f.frame_type = "UI";
    int station = pick(STREAM_APRS_SOURCES);
    std::string relayed = "}" + sources[station] + ">APRS,TCPIP,W1GATE*:!";
    // The relayed station's coordinate texts land in this throwaway frame, so they never reach the
    // one that is returned.
    StreamFrame scratch;
    relayed += position(scratch, station) + "-" + words(0, 20);
    f.third_party = true;
    f.has_position = true;  // found, then refused: nothing is stored
    f.info_lines = {relayed};
    f.data = header(f, 1, "UI pid=F0 Len=" + std::to_string(relayed.size()) + " PF=0") + "\r" +
             relayed + "\n\r";
    f.data.push_back('\0');
    return f;
  }

  StreamFrame connected() {
    auto [a, b] = pairs[pick(STATION_PAIRS)];
    bool forward = pick(2) == 0;
    StreamFrame f;
    f.call_from = forward ? a : b;
    f.call_to = forward ? b : a;
    if (pick(8) == 0) f.via = "DIGI1*";
    if (pick(5) < 3) {
      f.data_kind = 'I';
      int r = pick(8);
      int s = pick(8);
      bool poll = pick(6) == 0;
      std::string lines;
      int count = 1 + pick(3);
      for (int i = 0; i < count; ++i) {
        // The leading "x" keeps a line from starting with a space or with "!", which opens a
        // position report elsewhere in this generator.
        f.info_lines.push_back("x" + words(8, 60));
        lines += f.info_lines.back() + "\r";
      }
      std::string ns = "R" + std::to_string(r) + " S" + std::to_string(s);
      f.frame_type = "I " + ns + (poll ? " P" : "");
      f.data =
          header(f, 1,
                 "I " + ns + (poll ? " P" : "") + " pid=F0 Len=" + std::to_string(lines.size())) +
          "\r" + lines;
    } else {
      f.data_kind = 'S';
      std::string n = "R" + std::to_string(pick(8));
      bool final_bit = pick(4) == 0;
      // With the final bit set the type loses its receive number: the text reads "RR F R5" while
      // the type is just "RR F".
      f.frame_type = final_bit ? "RR F" : "RR " + n;
      f.data = header(f, 1, final_bit ? "RR F " + n : "RR " + n) + "\r";
    }
    return f;
  }

  StreamFrame link_control() {
    static constexpr std::string_view KINDS[] = {"SABM P", "UA F", "DISC P", "DM F"};
    auto [a, b] = pairs[pick(STATION_PAIRS)];
    StreamFrame f;
    f.call_from = a;
    f.call_to = b;
    std::string_view kind = KINDS[pick(4)];
    // Keeps the part before the space, "SABM" from "SABM P"; each entry of the table has one.
    f.frame_type = std::string(kind.substr(0, kind.find(' ')));
    f.data = header(f, 1, std::string(kind)) + "\r";
    return f;
  }

  StreamFrame xid() {
    auto [a, b] = pairs[pick(STATION_PAIRS)];
    StreamFrame f;
    f.call_from = a;
    f.call_to = b;
    f.frame_type = "XID";
    f.dropped = true;
    f.data = header(f, 1, "XID P") + "\r";
    return f;
  }

  StreamFrame nodes() {
    StreamFrame f;
    f.call_from = "DB0ABC-7";
    f.call_to = "NODES";
    f.dropped = true;
    f.data = header(f, 1, "UI pid=CF Len=23 PF=0") + "\r";
    // Holds a zero byte and bytes above 0x7E, which the hex dump and data length count but the
    // printable count skips.
    static constexpr uint8_t ROUTES[] = {0xFF, 'D',  'B',  '0',  'A',  'B',  'C',  0x20, 0x00, 0x8E,
                                         0x84, 0x60, 0x40, 0x40, 0x40, 0x40, 0xC0, 0x96, 0x9A};
    for (uint8_t b : ROUTES) f.data.push_back(static_cast<char>(b));
    f.data += "\r";
    return f;
  }

  StreamFrame next() {
    // The limits are running totals out of 100: 70 positions, 20 connected frames, 3 on another
    // channel, 2 link control, 1 XID, 1 NODES, 1 third party and 2 status reports. These are
    // chances, not exact shares of a block.
    int r = pick(100);
    if (r < 70) return aprs_position(pick(STREAM_APRS_SOURCES), STREAM_CHANNEL);
    if (r < 90) return connected();
    if (r < 93) {
      // Built as an ordinary report on port 1, whose header therefore says 2, and marked as
      // dropped afterwards. It costs debug bytes only and leaves the sender's stored position
      // unchanged.
      StreamFrame f = aprs_position(pick(STREAM_APRS_SOURCES), 1);
      f.dropped = true;
      f.has_position = false;
      return f;
    }
    if (r < 95) return link_control();
    if (r < 96) return xid();
    if (r < 97) return nodes();
    if (r < 98) return third_party();
    return aprs_status(pick(STREAM_APRS_SOURCES));
  }
};

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  // Lowest byte first whatever the machine's byte order: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_call(std::vector<uint8_t>& out, const std::string& call) {
  // Fills exactly ten bytes, padding with zeros and cutting a longer call, so the header keeps its
  // fixed length.
  for (std::size_t i = 0; i < 10; ++i) out.push_back(i < call.size() ? call[i] : 0);
}

// Call this once per frame and in stream order, since it updates the generator's stored positions.
// raw must hold the whole frame, including its 36-byte header.
FrameCost cost_of(Generator& gen, const StreamFrame& f, std::span<const uint8_t> raw) {
  FrameCost cost;
  std::span<const uint8_t> data = raw.subspan(36);
  std::size_t dump = 11 + 11 + 11;                      // separators and the time
  // Each of these sums is a label with the space after it, the value and a line end; "Full Read
  // (hex): " is 17 characters.
  dump += 17 + hex_len(raw.size()) + 1;                 // Full Read (hex):
  dump += 12 + hex_len(36) + 1;                         // Raw Header:
  dump += 15;                                           // Parsed Header:
  dump += 8 + std::to_string(f.port).size() + 1;        //   Port:
  dump += 14 + 1 + 11 + 1;                              //   Data Kind: 'U' (as char)
  dump += 13 + f.call_from.size() + 1;                  //   Call From:
  dump += 11 + f.call_to.size() + 1;                    //   Call To:
  dump += 15 + std::to_string(data.size()).size() + 1;  //   Data Length:
  dump += 15 + hex_len(data.size()) + 1;                // Payload (hex):
  dump += 17 + printable_len(data) + 1;                 // Payload (ascii):
  cost.debug_bytes = static_cast<uint32_t>(dump);
  // A dropped frame still shows up in the debug dump, so only that count is set, and its position
  // is not remembered.
  if (f.dropped) return cost;

  std::string path = f.via.empty() ? f.call_to : f.call_to + "," + f.via;
  // From "K0AFK" to "APRS" via "WIDE1-1" with type "UI", the path is 12 characters and this sum is
  // 33; an info line of 20 characters then brings it to 54.
  std::size_t console = 8 + 1 + f.call_from.size() + 1 + path.size() + 2 + f.frame_type.size() + 2;
  for (const auto& line : f.info_lines) console += line.size() + 1;
  bool refused = f.has_position && f.third_party;
  if (refused) {
    console += REFUSAL_LINE.size();
    cost.debug_bytes += static_cast<uint32_t>(REFUSAL_LINE.size());
  }
  cost.console_bytes = static_cast<uint32_t>(console);

  // Storing comes before the lookup below, so a report's own event already carries its new
  // position. A later status report from the same sender carries it too, and a sender without one
  // gets empty texts.
  if (f.has_position && !f.third_party) {
    gen.last_positions[f.call_from] = {f.latitude, f.longitude};
  }
  std::string latitude;
  std::string longitude;
  if (auto it = gen.last_positions.find(f.call_from); it != gen.last_positions.end()) {
    latitude = it->second.first;
    longitude = it->second.second;
  }
  // Built in full only to measure it. The fixed timestamp has ten digits, like any Unix time from
  // late 2001 until 2286, so the length holds for a real one.
  std::string event = "{\"dx_latitude\":\"" + latitude + "\",\"dx_longitude\":\"" + longitude +
                      "\",\"final_destination\":\"" + json_escaped(path) +
                      "\",\"freq\":14105000,\"source\":\"" + json_escaped(f.call_from) +
                      "\",\"spotter\":null,\"spotter_latitude\":null,\"spotter_longitude\":null,"
                      "\"summary\":\"" +
                      json_escaped(f.frame_type) + "\",\"text\":\"" +
                      json_escaped(printable(f.data)) +
                      "\",\"timestamp\":1700000000,\"type\":\"data\"}";
  cost.datagram_bytes = static_cast<uint32_t>(event.size());
  return cost;
}

}  // namespace

StreamBlock build_stream(std::size_t frames, uint32_t seed) {
  Generator gen(seed);
  StreamBlock block;
  block.costs.reserve(frames);
  // An estimate that saves reallocations; the vector still grows if the frames turn out larger.
  block.bytes.reserve(frames * 140);
  for (std::size_t i = 0; i < frames; ++i) {
    StreamFrame f = gen.next();
    // Kept as an offset because growing the vector may move its storage. The span further down is
    // made only once the whole frame has been appended.
    std::size_t start = block.bytes.size();
    put_le32(block.bytes, static_cast<uint32_t>(f.port));
    block.bytes.push_back(static_cast<uint8_t>(f.data_kind));
    block.bytes.push_back(0);
    block.bytes.push_back(0xF0);
    block.bytes.push_back(0);
    put_call(block.bytes, f.call_from);
    put_call(block.bytes, f.call_to);
    // The length sits at byte 28, after 4 bytes of port, 4 of kind and flags and two calls of 10.
    // With the last four bytes the header comes to 36, the number cost_of() skips.
    put_le32(block.bytes, static_cast<uint32_t>(f.data.size()));
    put_le32(block.bytes, 0);
    block.bytes.insert(block.bytes.end(), f.data.begin(), f.data.end());
    std::span<const uint8_t> raw(block.bytes.data() + start, block.bytes.size() - start);
    block.costs.push_back(cost_of(gen, f, raw));
  }
  return block;
}

std::size_t frames_end(std::span<const uint8_t> bytes, std::size_t frames) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < frames && offset < bytes.size(); ++i) {
    auto size = frame_size(bytes.subspan(offset));
    // A frame whose size cannot be told makes the whole input count as used. Asking for more
    // frames than there are gives the offset after the last one.
    if (!size) return bytes.size();
    offset += *size;
  }
  return offset;
}

std::string write_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return "cannot create " + path;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes what is still buffered, so its failure counts as a failed write. It stands
  // before the && so that the file is closed after a short write too.
  ok = std::fclose(file) == 0 && ok;
  return ok ? "" : "cannot write " + path;
}

std::string write_costs_file(const std::string& path, const std::vector<FrameCost>& costs) {
  std::vector<uint8_t> out;
  out.reserve(costs.size() * 12);
  for (const auto& c : costs) {
    // Twelve bytes a frame, in the order that io_floor's CostReader expects: console, debug,
    // datagram.
    put_le32(out, c.console_bytes);
    put_le32(out, c.debug_bytes);
    put_le32(out, c.datagram_bytes);
  }
  return write_file(path, out);
}
