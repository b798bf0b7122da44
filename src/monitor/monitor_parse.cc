/*
 * Takes the text forms of one monitored frame apart: the source call sign into call and SSID, the
 * destination and via list into a path, the data into complete lines, and the first line into a
 * frame type. The path and the source call make the link key, the key picks the text carried over
 * in the caller's LinkBuffers, and the first line taken is what classify_frame reads. Between
 * calls the code itself keeps just a locale handle and the last formatted time.
 */
#include "monitor/monitor_parse.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstring>
#include <ctime>

namespace {

// Plain comparisons do not depend on the locale and accept negative char values, for which the
// <ctype.h> functions are undefined.
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Position of the first CR or LF at or after `pos`, or npos. Two memchr
// calls, the second only up to the first CR (find_first_of with a set calls
// memchr once per character scanned).
size_t find_line_end(std::string_view text, size_t pos) {
  // take_lines asks with pos equal to the size once the text ends in a line end; a larger pos
  // would make the subtraction below wrap.
  if (pos >= text.size()) return std::string_view::npos;
  const char* begin = text.data() + pos;
  size_t left = text.size() - pos;
  const void* cr = std::memchr(begin, '\r', left);
  // The LF search stops at the CR, so an LF it finds is the earlier of the two. In "a\nb\r" the CR
  // is at 3, the LF search covers 3 bytes and 1 is returned.
  size_t limit = cr ? static_cast<size_t>(static_cast<const char*>(cr) - begin) : left;
  const void* lf = std::memchr(begin, '\n', limit);
  if (lf) return pos + static_cast<size_t>(static_cast<const char*>(lf) - begin);
  return cr ? pos + limit : std::string_view::npos;
}

// The result is a view into the caller's text and lives no longer than it; all-blank text gives an
// empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The words are views into `text`. Runs of white space count as one separator, so no word is
// empty.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing white space leaves start equal to i, which adds no word.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Joins with single spaces, so the original spacing is lost; classify_frame returns the bracket
// itself where spacing is to be kept.
std::string join_first(const std::vector<std::string_view>& words, size_t count) {
  std::string out;
  for (size_t i = 0; i < words.size() && i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

// Drops words such as "pid=F0" or "Len=12", keeping the order of the rest.
std::vector<std::string_view> without_assignments(const std::vector<std::string_view>& words) {
  std::vector<std::string_view> kept;
  for (std::string_view w : words) {
    if (w.find('=') == std::string_view::npos) kept.push_back(w);
  }
  return kept;
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
size_t decode_utf8(std::string_view text, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  // The leading bits give the length: 0xC3 starts two bytes, while a continuation byte such as
  // 0xA9 gives 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  // Keeps the payload bits of the first byte; each further byte adds six. C3 A9 gives 0x03, then
  // 0x03 << 6 | 0x29 = 0xE9.
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    // `cp` may already hold a partial value here, so callers must test the length before using it.
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return len;
}

// The inverse of decode_utf8: 0xC9 becomes 0xC0 | 3 and 0x80 | 9, the bytes C3 89.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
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
  // Created on first use and kept for the life of the process; the global locale is left alone.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

CallSplit split_call(std::string_view call_from) {
  if (call_from.find('-') != std::string_view::npos) {
    size_t start = 0;
    // `<=` lets an empty last line be looked at; after it start is size + 1 and the loop ends.
    while (start <= call_from.size()) {
      size_t end = call_from.find('\n', start);
      if (end == std::string_view::npos) end = call_from.size();
      std::string_view line = call_from.substr(start, end - start);
      // Counts down to find the last match: in "A-3-B" the '-' before B fails and the one before 3
      // gives "A" and "3".
      for (size_t k = line.size(); k-- > 0;) {
        if (line[k] == '-' && k + 1 < line.size() && is_ascii_digit(line[k + 1])) {
          return {std::string(line.substr(0, k)), std::string(1, line[k + 1])};
        }
      }
      start = end + 1;
    }
  }
  return {std::string(call_from), std::nullopt};
}

// The search is case-sensitive and covers the whole text, so without a via list in the header a
// "Via " in the data is taken.
std::string frame_path(std::string_view call_to, std::string_view text) {
  std::string path(call_to);
  size_t via = text.find("Via ");
  if (via == std::string_view::npos) return path;
  std::string_view rest = text.substr(via + 4);
  // Without a delimiter `end` is npos and the rest is taken; an empty token still leaves the
  // comma, as in "APRS,".
  size_t end = rest.find_first_of(" \t\n\r<");
  path.push_back(',');
  path.append(rest.substr(0, end));
  return path;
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
    char32_t cp = 0;
    size_t len = decode_utf8(text, i, cp);
    // An invalid byte is copied as it is and decoding resumes at the next one.
    if (len == 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::string_view expanded;
    // Looked up before towupper_l, which can return just one character.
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
    // Unsigned, to match the byte order of the std::string comparison above.
    auto x = static_cast<unsigned char>(ascii_upper(a[i]));
    auto y = static_cast<unsigned char>(ascii_upper(b[i]));
    if (x != y) return x < y;
  }
  return a.size() <= b.size();
}

}  // namespace

bool is_nodes_destination(std::string_view call_to) {
  if (is_ascii(call_to)) {
    static constexpr std::string_view NODES = "NODES";
    // Adding on the left avoids the wrap that size() - 5 would give for a short destination.
    for (size_t i = 0; i + NODES.size() <= call_to.size(); ++i) {
      size_t k = 0;
      while (k < NODES.size() && ascii_upper(call_to[i + k]) == NODES[k]) ++k;
      if (k == NODES.size()) return true;
    }
    return false;
  }
  // Non-ASCII letters can fold into the word: long s becomes S.
  return upper_text(call_to).find("NODES") != std::string::npos;
}

std::string link_key(int32_t port, std::string_view call_from, std::string_view path) {
  // Ordering the ends gives both directions one key: N0CALL to N0CALL-2 and the reply both yield
  // "p1:N0CALL+N0CALL-2".
  bool from_first = upper_less_equal(call_from, path);
  std::string_view first = from_first ? call_from : path;
  std::string_view second = from_first ? path : call_from;
  std::string key = "p" + std::to_string(port) + ":";
  key.append(first);
  key.push_back('+');
  key.append(second);
  return key;
}

std::vector<std::string> take_lines(LinkBuffers& link_buffers, const std::string& key,
                                    std::string_view text) {
  std::vector<std::string> lines;
  auto entry = link_buffers.find(key);
  std::string pending;
  // The moved-from entry has no defined content, so the end of the function must either refill or
  // erase it.
  if (entry != link_buffers.end()) pending = std::move(entry->second);
  size_t pos = 0;
  while (true) {
    size_t end = find_line_end(text, pos);
    std::string_view piece =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // With 65530 bytes pending and a piece of 10, room is 6 and the last 4 bytes are dropped.
    size_t room = pending.size() < MAX_PENDING_TEXT ? MAX_PENDING_TEXT - pending.size() : 0;
    pending.append(piece.substr(0, room));
    if (end == std::string_view::npos) break;
    // Skipping empty lines also absorbs the LF of a CR LF pair, even when it arrives in the next
    // frame.
    if (!pending.empty()) lines.push_back(std::move(pending));
    pending.clear();
    pos = end + 1;
  }
  if (pending.empty()) {
    if (entry != link_buffers.end()) link_buffers.erase(entry);
  } else if (entry != link_buffers.end()) {
    entry->second = std::move(pending);
  } else {
    link_buffers.emplace(key, std::move(pending));
  }
  return lines;
}

std::string classify_frame(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  std::string_view header = lines.front();
  size_t open = header.rfind('<');
  // Without a '<' close becomes npos too, so one test covers both missing brackets.
  size_t close = open == std::string_view::npos ? open : header.find('>', open + 1);
  if (close == std::string_view::npos) return std::string(trim(header));

  std::string_view bracket = trim(header.substr(open + 1, close - open - 1));
  std::vector<std::string_view> words = split_words(bracket);
  if (words.empty()) return {};
  std::string_view first = words.front();

  if (first == "I") {
    if (bracket.find("pid=") != std::string_view::npos) {
      // "I R2 S5 pid=F0 Len=12" gives "I R2 S5".
      return join_first(without_assignments(words), 5);
    }
    return words.size() <= 4 ? std::string(bracket) : join_first(words, 5);
  }
  if (first == "RR") {
    std::vector<std::string_view> kept =
        bracket.find('=') != std::string_view::npos ? without_assignments(words) : words;
    // Takes the word after RR whatever it is: "RR F R3" gives "RR F".
    return kept.size() < 2 ? std::string("RR") : "RR " + std::string(kept[1]);
  }
  // Whole words are compared, so "UIX" falls through to the full bracket.
  for (std::string_view named : {"UA", "UI", "DM", "XID", "SABM", "SABME", "DISC"}) {
    if (first == named) return std::string(first);
  }
  return std::string(bracket);
}

std::string local_time_of_day() {
  // Local time is a function of the second, so the text is formatted once
  // per second rather than once per frame.
  static std::time_t cached_second = -1;
  static char cached[16];
  static size_t cached_len = 0;
  std::time_t now = std::time(nullptr);
  // Testing for inequality also refreshes the text when the clock is set back. The cache has no
  // lock, so calls must stay on one thread.
  if (now != cached_second) {
    std::tm local{};
    localtime_r(&now, &local);
    cached_len = std::strftime(cached, sizeof cached, "%H:%M:%S", &local);
    cached_second = now;
  }
  return std::string(cached, cached_len);
}
