#include "outputs/gzip_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

std::string gunzip(std::string_view in) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char buf[4096];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : out + "<unfinished>";
}

// Pieces compressed one at a time read back as the whole text, and each
// piece is readable as soon as it is written (the sync flush), before the
// stream ends.
TEST(GzipStream, PiecesReadBackWholeAndEachIsReadableAtOnce) {
  GzipStreamPtr stream = gzip_start();
  ASSERT_TRUE(stream);
  std::string out;
  std::string whole;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = std::string(1000 + i, static_cast<char>('a' + i % 26)) + "\n";
    whole += piece;
    gzip_append(*stream, piece, false, out);
    if (i == 0) {
      EXPECT_EQ(gunzip(out), piece + "<unfinished>");
    }
  }
  gzip_append(*stream, "", true, out);
  EXPECT_EQ(gunzip(out), whole);
  EXPECT_LT(out.size(), whole.size() / 10);
  EXPECT_EQ(gunzip(gzip_text("")), "");
  EXPECT_EQ(gunzip(gzip_text(whole)), whole);
}

}  // namespace
