#pragma once

#include <memory>
#include <optional>

#include "frame/position.h"
#include "outputs/http_serve.h"
#include "station/heard_list.h"

/// The heard list as write_heard_json writes it, produced a few dozen KiB at
/// a time as the client reads: its order is taken when the stream starts
/// (4 bytes a station), each station's text when it is reached, so a station
/// heard meanwhile comes with its newer state, and one forgotten meanwhile
/// gives its place to the station that took its memory. The list must
/// outlive the stream's server.
std::shared_ptr<HttpStream> heard_json_stream(const HeardList& list,
                                              const std::optional<Position>& home);
