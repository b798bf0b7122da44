#include "outputs/warning_sink.h"

#include <array>
#include <bitset>
#include <cmath>
#include <memory>

#include "common/console.h"

namespace {

// Per watched channel: since when it is quiet, whether a frame came since the
// last check, and whether the quiet period under way was reported.
struct WarningState {
  RunContext run;
  LoopOwner owner;
  bool quiet_on = false;
  bool agwpe = false;
  bool up = false;
  std::array<int64_t, 256>
      quiet_since_ms{};  ///< the connection, or the last check that found a frame
  std::bitset<256> heard;
  std::bitset<256> quiet_warned;
  bool quiet_hint_given = false;
  uint64_t quiet_timer = 0;
  bool heard_watched = false;  ///< this connection heard the watched channel
  std::bitset<256> heard_other;
  uint64_t other_timer = 0;
};

int64_t quiet_ms(const Cli& cli) {
  return std::max<int64_t>(std::llround(cli.quiet_minutes * 60000), 1);
}

// The frame path only notes that a frame came; a check every eighth of the
// quiet period tells when the quiet began, so no frame reads the clock.
void quiet_check(WarningState& s) {
  const RunContext& run = s.run;
  const int64_t now = loop_now(run.loop);
  for (const uint8_t c : run.cli.channels) {
    if (s.heard[c]) {
      s.heard[c] = false;
      s.quiet_since_ms[c] = now;
      s.quiet_warned[c] = false;
    }
    if (s.quiet_warned[c] || now - s.quiet_since_ms[c] < quiet_ms(run.cli)) continue;
    s.quiet_warned[c] = true;
    std::string line = "Warning: nothing heard on channel " + std::to_string(c) + " for " +
                       minutes_text(run.cli.quiet_minutes) + " minutes while connected";
    if (run.cli.kiss && !s.quiet_hint_given)
      line += " (an AGWPE port sends nothing unless asked: if --port is one, leave out --kiss)";
    s.quiet_hint_given = true;
    err_line(run.console, line);
  }
  s.quiet_timer =
      loop_after(s.owner, std::max<int64_t>(quiet_ms(run.cli) / 8, 1), [&s] { quiet_check(s); });
}

void other_channels_check(WarningState& s) {
  const RunContext& run = s.run;
  if (s.heard_watched || s.heard_other.none()) return;
  std::string channels;
  for (std::size_t c = 0; c < s.heard_other.size(); ++c) {
    if (!s.heard_other[c]) continue;
    if (!channels.empty()) channels += ", ";
    channels += std::to_string(c);
  }
  err_line(run.console, "Warning: frames heard on channel" +
                            std::string(s.heard_other.count() > 1 ? "s " : " ") + channels +
                            " but none on " + channels_text(run.cli.channels) + " in " +
                            std::to_string(OTHER_CHANNELS_WAIT_MS / 1000) + " s: check --channel");
}

// A frame heard on a watched channel, or on another one.
void note_record(WarningState& s, const AgwpeFrame& record) {
  if (record.data_kind == 'T') return;
  if (record.channel < 0 || record.channel > 255) return;
  const auto channel = static_cast<std::size_t>(record.channel);
  if (!watches_channel(s.run.cli, record.channel)) {
    s.heard_other.set(channel);
    return;
  }
  s.heard_watched = true;
  s.heard.set(channel);
}

// A connection begins the quiet and the other-channels watches; its end
// stops them.
void link_changed(WarningState& s, bool up) {
  s.up = up;
  loop_cancel(s.run.loop, s.quiet_timer);
  loop_cancel(s.run.loop, s.other_timer);
  s.quiet_timer = s.other_timer = 0;
  if (!up) return;
  s.quiet_since_ms.fill(loop_now(s.run.loop));
  s.heard.reset();
  s.quiet_warned.reset();
  if (s.quiet_on) quiet_check(s);
  if (!s.agwpe) return;
  s.heard_watched = false;
  s.heard_other.reset();
  s.other_timer = loop_after(s.owner, OTHER_CHANNELS_WAIT_MS, [&s] {
    s.other_timer = 0;
    other_channels_check(s);
  });
}

}  // namespace

std::string minutes_text(double minutes) {
  std::string text = std::to_string(std::round(minutes * 100) / 100);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

SinkSetup warning_sink(const RunContext& run) {
  const Cli& cli = run.cli;
  const bool quiet_on = cli.quiet_minutes > 0;
  // A replay's file is no channel to watch: its frames come at the pace the
  // file is read, and the loop's clock is not the recording's.
  if (cli.replay) return std::nullopt;
  const bool agwpe = !cli.kiss && !cli.serial;
  if (!quiet_on && !agwpe) return std::nullopt;
  auto state = std::make_shared<WarningState>(
      WarningState{.run = run, .owner = LoopOwner(run.loop), .quiet_on = quiet_on, .agwpe = agwpe});
  WarningState* w = state.get();
  return Sink{
      .outside = false,
      .on_record = [w](std::span<const uint8_t>, const AgwpeFrame& record,
                       std::string_view) { note_record(*w, record); },
      .on_link = [w](bool up) { link_changed(*w, up); },
      .state = state,
  };
}
