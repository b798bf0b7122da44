#include "frame/monitor_parse.h"

#include "wire/agwpe_frame.h"

#include "common/byte_scan.h"
#include "common/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr std::array<bool, 256> SPACES = [] {
  std::array<bool, 256> spaces{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) spaces[c] = true;
  return spaces;
}();

bool is_space(char c) {
  return SPACES[static_cast<unsigned char>(c)];
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The next word of `text` at or after `pos` (words are runs of non-space
// characters); false when there is none. Advances `pos` past the word.
bool next_word(std::string_view text, size_t& pos, std::string_view& word) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  size_t start = pos;
  while (pos < text.size() && !is_space(text[pos])) ++pos;
  word = text.substr(start, pos - start);
  return pos > start;
}

// The first `count` words of `text` joined with single spaces into
// `joined`, leaving out words that hold '=' when `skip_assignments` is set.
std::string_view join_first(std::string_view text, size_t count, bool skip_assignments,
                            std::string& joined) {
  joined.clear();
  const size_t n = text.size();
  size_t i = 0;
  size_t taken = 0;
  while (taken < count) {
    while (i < n && is_space(text[i])) ++i;
    if (i == n) break;
    const size_t start = i;
    bool assignment = false;
    for (; i < n && !is_space(text[i]); ++i) assignment |= text[i] == '=';
    if (skip_assignments && assignment) continue;
    if (taken++ > 0) joined.push_back(' ');
    joined.append(text, start, i - start);
  }
  return joined;
}

// The frame types named by their first word alone: UA, UI, DM, XID, SABM,
// SABME and DISC (told apart by length first).
bool is_named_type(std::string_view word) {
  switch (word.size()) {
    case 2:
      return word == "UA" || word == "UI" || word == "DM";
    case 3:
      return word == "XID";
    case 4:
      return word == "SABM" || word == "DISC";
    case 5:
      return word == "SABME";
    default:
      return false;
  }
}

struct Expansion {
  char32_t from;
  std::string_view to;
};

// Latin characters whose upper case is more than one character.
constexpr std::array<Expansion, 15> EXPANSIONS{{
    {U'\u00DF', "SS"},
    {U'\u0149', "\u02BCN"},
    {U'\u01F0', "J\u030C"},
    {U'\u1E96', "H\u0331"},
    {U'\u1E97', "T\u0308"},
    {U'\u1E98', "W\u030A"},
    {U'\u1E99', "Y\u030A"},
    {U'\u1E9A', "A\u02BE"},
    {U'\uFB00', "FF"},
    {U'\uFB01', "FI"},
    {U'\uFB02', "FL"},
    {U'\uFB03', "FFI"},
    {U'\uFB04', "FFL"},
    {U'\uFB05', "ST"},
    {U'\uFB06', "ST"},
}};

// The one-to-one case mappings of the C.UTF-8 locale; null when the system
// lacks it, and then only ASCII and the expansions above are upper-cased.
locale_t unicode_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

CallSplit split_call(std::string_view call_from) {
  if (call_from.find('-') != std::string_view::npos) {
    size_t start = 0;
    while (start <= call_from.size()) {
      size_t end = call_from.find('\n', start);
      if (end == std::string_view::npos) end = call_from.size();
      std::string_view line = call_from.substr(start, end - start);
      for (size_t k = line.size(); k-- > 0;) {
        if (line[k] == '-' && k + 1 < line.size() && is_ascii_digit(line[k + 1])) {
          return {line.substr(0, k), line.substr(k + 1, 1)};
        }
      }
      start = end + 1;
    }
  }
  return {call_from, std::nullopt};
}

std::string_view frame_path(std::string_view call_to, std::string_view text, std::string& scratch) {
  size_t via = text.find("Via ");
  if (via == std::string_view::npos) return call_to;
  std::string_view rest = text.substr(via + 4);
  scratch.assign(call_to);
  scratch.push_back(',');
  scratch.append(rest.substr(0, via_token_run(rest.data(), rest.size())));
  return scratch;
}

std::string upper_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      ++i;
      continue;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + i;
    const Utf8Sequence sequence = utf8_sequence(p, text.size() - i);
    if (!sequence.whole) {
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t len = sequence.length;
    const char32_t cp = utf8_code_point(p, len);
    std::string_view expanded;
    for (const Expansion& e : EXPANSIONS) {
      if (e.from == cp) expanded = e.to;
    }
    if (!expanded.empty()) {
      out.append(expanded);
    } else if (locale_t locale = unicode_ctype()) {
      append_utf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), locale)));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// upper_text(a) <= upper_text(b), without building either text when both are
// ASCII (call signs nearly always are).
bool upper_less_equal(std::string_view a, std::string_view b) {
  if (!is_ascii(a) || !is_ascii(b)) return upper_text(a) <= upper_text(b);
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(ascii_upper(a[i]));
    auto y = static_cast<unsigned char>(ascii_upper(b[i]));
    if (x != y) return x < y;
  }
  return a.size() <= b.size();
}

}  // namespace

bool is_nodes_destination(std::string_view call_to) {
  static constexpr std::string_view NODES = "NODES";
  if (!is_ascii(call_to)) return upper_text(call_to).find(NODES) != std::string::npos;
  // A destination from the header field is at most 10 bytes.
  if (call_to.size() <= 16) return short_ascii_has_nodes(call_to.data(), call_to.size());
  for (size_t i = 0; i + NODES.size() <= call_to.size(); ++i) {
    size_t k = 0;
    while (k < NODES.size() && ascii_upper(call_to[i + k]) == NODES[k]) ++k;
    if (k == NODES.size()) return true;
  }
  return false;
}

void link_key(int32_t channel, std::string_view call_from, std::string_view path,
              std::string& key) {
  bool from_first = upper_less_equal(call_from, path);
  std::string_view first = from_first ? call_from : path;
  std::string_view second = from_first ? path : call_from;
  char digits[16];
  auto [digits_end, ec] = std::to_chars(digits, digits + sizeof digits, channel);
  key.assign("p");
  key.append(digits, digits_end);
  key.push_back(':');
  key.append(first);
  key.push_back('+');
  key.append(second);
}

namespace {

// What split_lines left of a text: whether it ended any line (then the
// earlier pending text is used up) and the unterminated tail after its last
// line end, capped.
struct SplitTail {
  bool ended = false;
  std::string_view tail;
};

// Splits `text`, which continues `pending`, into its complete lines (see
// take_link_lines); `pending` itself is left as it is.
SplitTail split_lines(std::string_view pending, const ScannedText& scanned, std::string& joined,
                      std::vector<std::string_view>& lines) {
  const std::string_view text = scanned.text;
  size_t pos = 0;
  bool ended = false;
  for (size_t k = 0;; ++k) {
    const size_t end = k < scanned.line_ends.size() ? scanned.line_ends[k] : std::string_view::npos;
    std::string_view piece =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    const size_t held = ended ? 0 : pending.size();
    piece = piece.substr(0, utf8_cut(piece, held < MAX_PENDING_TEXT ? MAX_PENDING_TEXT - held : 0));
    if (end == std::string_view::npos) return {ended, piece};
    if (held > 0) {
      joined.assign(pending);
      joined.append(piece);
      lines.push_back(joined);
    } else if (!piece.empty()) {
      lines.push_back(piece);
    }
    ended = true;
    pos = end + 1;
  }
}

}  // namespace

namespace {

// Drops the links whose text has waited longest while the total is over the
// bound, and the records of waits that have ended once they outnumber the
// entries.
void enforce_pending_bound(LinkBuffers& links) {
  while (links.total > MAX_PENDING_TOTAL && !links.waiting.empty()) {
    auto [since, key] = std::move(links.waiting.front());
    links.waiting.pop_front();
    auto entry = links.entries.find(key);
    if (entry == links.entries.end() || entry->second.since != since) continue;
    links.total -= pending_charge(entry->first, entry->second.text);
    links.entries.erase(entry);
  }
  if (links.waiting.size() > 2 * links.entries.size() + 64) {
    std::erase_if(links.waiting, [&](const auto& record) {
      auto entry = links.entries.find(record.second);
      return entry == links.entries.end() || entry->second.since != record.first;
    });
  }
  if (links.entries.empty()) {
    // Nothing waits: the records' memory goes too.
    std::deque<std::pair<std::uint64_t, std::string>>().swap(links.waiting);
  }
}

// Starts a new wait for the entry `entry`.
void begin_wait(LinkBuffers& links, std::pair<const std::string, PendingText>& entry) {
  entry.second.since = links.next_since++;
  links.waiting.emplace_back(entry.second.since, entry.first);
}

}  // namespace

std::size_t pending_charge(const std::string& key, const std::string& text) {
  return key.capacity() + text.capacity() + PENDING_LINK_OVERHEAD;
}

void set_pending(LinkBuffers& links, std::string_view key, std::string_view text) {
  auto entry = links.entries.find(std::string(key));
  if (entry != links.entries.end()) {
    links.total -= pending_charge(entry->first, entry->second.text);
    links.entries.erase(entry);
  }
  if (!text.empty()) {
    auto [created, inserted] =
        links.entries.try_emplace(std::string(key), PendingText{std::string(text)});
    links.total += pending_charge(created->first, created->second.text);
    begin_wait(links, *created);
  }
  enforce_pending_bound(links);
}

std::map<std::string, std::string> pending_texts(const LinkBuffers& links) {
  std::map<std::string, std::string> texts;
  for (const auto& [key, pending] : links.entries) texts.emplace(key, pending.text);
  return texts;
}

namespace {

// The line ends of a text that is printable already (in its UTF-8 form or
// not): the scan stops at nothing else but the bytes from 0x80 on.
void find_line_ends(std::string_view text, std::vector<uint32_t>& ends) {
  ends.clear();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for_each_line_end_or_dropped(bytes, text.size(), [&](std::size_t at) {
    if (bytes[at] == '\r' || bytes[at] == '\n') ends.push_back(static_cast<uint32_t>(at));
    return true;
  });
}

ScannedText scan_utf8_text(std::span<const uint8_t> data, DecodeScratch& scratch) {
  std::size_t size = data.size();
  while (size > 0 && data[size - 1] == 0) --size;
  std::vector<uint32_t>& ends = scratch.line_ends;
  ends.clear();
  const uint8_t* bytes = data.data();
  // The scan stops at every byte from 0x80 on: those after the lead byte of
  // a character already taken are passed over.
  std::size_t taken_to = 0;
  const bool kept = for_each_line_end_or_dropped(bytes, size, [&](std::size_t at) {
    if (at < taken_to) return true;
    if (bytes[at] == '\r' || bytes[at] == '\n') {
      ends.push_back(static_cast<uint32_t>(at));
      return true;
    }
    const std::size_t length = printable_utf8_length(bytes + at, size - at);
    taken_to = at + length;
    return length > 0;
  });
  if (kept) return {{reinterpret_cast<const char*>(bytes), size}, ends};
  scratch.text.clear();
  append_printable_utf8_text(data, scratch.text);
  find_line_ends(scratch.text, ends);
  return {scratch.text, ends};
}

}  // namespace

ScannedText scan_text(std::span<const uint8_t> data, DecodeScratch& scratch, bool utf8) {
  if (utf8) return scan_utf8_text(data, scratch);
  std::size_t size = data.size();
  while (size > 0 && data[size - 1] == 0) --size;
  std::vector<uint32_t>& ends = scratch.line_ends;
  ends.clear();
  const uint8_t* bytes = data.data();
  const bool printable = for_each_line_end_or_dropped(bytes, size, [&](std::size_t at) {
    if (bytes[at] != '\r' && bytes[at] != '\n') return false;
    ends.push_back(static_cast<uint32_t>(at));
    return true;
  });
  if (printable) return {{reinterpret_cast<const char*>(bytes), size}, ends};
  scratch.text.clear();
  append_printable_text(data, scratch.text);
  find_line_ends(scratch.text, ends);
  return {scratch.text, ends};
}

void take_link_lines(MonitorState& state, int32_t channel, std::string_view call_from,
                     std::string_view path, const ScannedText& scanned,
                     std::vector<std::string_view>& lines) {
  LinkBuffers& links = state.links;
  std::string& key = state.scratch.link_key;
  const bool keyed = !links.entries.empty();
  auto entry = links.entries.end();
  if (keyed) {
    link_key(channel, call_from, path, key);
    entry = links.entries.find(key);
  }
  if (entry == links.entries.end()) {
    SplitTail split = split_lines({}, scanned, state.scratch.joined_line, lines);
    if (split.tail.empty()) return;
    if (!keyed) link_key(channel, call_from, path, key);
    set_pending(links, key, split.tail);
    return;
  }
  std::string& pending = entry->second.text;
  links.total -= pending_charge(entry->first, pending);
  SplitTail split = split_lines(pending, scanned, state.scratch.joined_line, lines);
  if (split.ended) {
    pending.assign(split.tail);
    // A long line's memory is not kept for the short tail after it.
    if (pending.capacity() > 2 * pending.size() + 1024) pending.shrink_to_fit();
  } else {
    pending.append(split.tail);
  }
  if (pending.empty()) {
    links.entries.erase(entry);
    enforce_pending_bound(links);
    return;
  }
  links.total += pending_charge(entry->first, pending);
  // Text after a line end waits anew.
  if (split.ended) begin_wait(links, *entry);
  enforce_pending_bound(links);
}

std::string_view classify_header(std::string_view header, std::string& scratch) {
  // memrchr, not rfind, which steps back one byte at a time.
  const void* last_open = memrchr(header.data(), '<', header.size());
  size_t open = last_open ? static_cast<size_t>(static_cast<const char*>(last_open) - header.data())
                          : std::string_view::npos;
  size_t close = open == std::string_view::npos ? open : header.find('>', open + 1);
  if (close == std::string_view::npos) return trim(header);

  // The usual bracket starts with a named type: its first word is all that is
  // needed, and the bracket is not trimmed for it.
  const std::string_view inside = header.substr(open + 1, close - open - 1);
  size_t pos = 0;
  std::string_view first;
  if (!next_word(inside, pos, first)) return {};
  if (is_named_type(first)) return first;

  const std::string_view bracket = trim(inside);
  pos = 0;
  next_word(bracket, pos, first);
  if (first == "I") {
    if (bracket.find("pid=") != std::string_view::npos)
      return join_first(bracket, 5, true, scratch);
    size_t words = 1;
    std::string_view word;
    while (words < 5 && next_word(bracket, pos, word)) ++words;
    return words <= 4 ? bracket : join_first(bracket, 5, false, scratch);
  }
  if (first == "RR") {
    bool skip_assignments = bracket.find('=') != std::string_view::npos;
    pos = 0;
    size_t kept = 0;
    std::string_view word;
    while (next_word(bracket, pos, word)) {
      if (skip_assignments && word.find('=') != std::string_view::npos) continue;
      if (++kept == 2) {
        scratch.assign("RR ");
        scratch.append(word);
        return scratch;
      }
    }
    return "RR";
  }
  return bracket;
}
