#include "outputs/gzip_stream.h"

#include <zlib.h>

#include <new>

struct GzipStream {
  z_stream z{};
};

namespace {

// 15 bits of window, plus 16: a gzip header and trailer instead of zlib's.
constexpr int GZIP_WINDOW_BITS = 15 + 16;
constexpr int MEMORY_LEVEL = 8;

}  // namespace

void GzipStreamFree::operator()(GzipStream* stream) const {
  deflateEnd(&stream->z);
  delete stream;
}

GzipStreamPtr gzip_start() {
  GzipStreamPtr stream(new GzipStream);
  if (deflateInit2(&stream->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS, MEMORY_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    // Nothing to end: the state was never made.
    delete stream.release();
    return nullptr;
  }
  return stream;
}

void gzip_append(GzipStream& stream, std::string_view in, bool last, std::string& out) {
  z_stream& z = stream.z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  // deflate stops only once it has room left over, so every byte is out.
  do {
    const std::size_t at = out.size();
    const std::size_t room = deflateBound(&z, z.avail_in) + 64;
    out.resize(at + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(room);
    deflate(&z, flush);
    out.resize(at + room - z.avail_out);
  } while (z.avail_out == 0);
}

std::string gzip_text(std::string_view text) {
  std::string out;
  GzipStreamPtr stream = gzip_start();
  if (!stream) throw std::bad_alloc();
  gzip_append(*stream, text, true, out);
  return out;
}
