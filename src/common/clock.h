#pragma once

#include <string_view>

/// The local wall-clock time now (system time zone) as "%H:%M:%S", for
/// example 14:03:09. The text is formatted once per second of the clock; the
/// view stays valid until the next call.
std::string_view local_time_of_day();
