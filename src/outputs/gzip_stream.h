#pragma once

#include <memory>
#include <string>
#include <string_view>

struct GzipStream;
/// Ends the stream and frees its memory.
struct GzipStreamFree {
  void operator()(GzipStream* stream) const;
};
using GzipStreamPtr = std::unique_ptr<GzipStream, GzipStreamFree>;

/// A gzip stream (RFC 1952) written piece by piece; about 256 KiB of state.
/// Null when zlib has no memory for it.
GzipStreamPtr gzip_start();

/// Compresses `in` onto `out`, flushed so that everything given so far can be
/// read from `out`; with `last` the stream is finished (its trailer written).
void gzip_append(GzipStream& stream, std::string_view in, bool last, std::string& out);

/// `text` as one whole gzip stream.
std::string gzip_text(std::string_view text);
