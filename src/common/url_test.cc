#include "common/url.h"

#include <gtest/gtest.h>

namespace {

// Only scheme, host, port and path are shown: user information, login
// options, query and fragment are where tokens and passwords go.
TEST(ShownUrl, ShowsSchemeHostPortAndPathOnly) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:secret@example.org/api/v1/spot", "https://example.org/api/v1/spot"},
      {"https://user@example.org:8443/x?y=1", "https://example.org:8443/x"},
      {"https://:secret@example.org/", "https://example.org/"},
      {"http://us%65r:s%65cret@127.0.0.1/", "http://127.0.0.1/"},
      {"ftp://user:secret@example.org/", "ftp://example.org/"},
      {"https://alice:PW@h/x?token=Q#F", "https://h/x"},
      {"https://h.example:444/api?token=Q", "https://h.example:444/api"},
      {"https://h.example/api#F", "https://h.example/api"},
      {"https://h.example/api?", "https://h.example/api"},
      {"imap://user;AUTH=secret@h.example/", "imap://h.example/"},
      // With nothing to hide, the text as given, also where curl would
      // write it otherwise.
      {"https://example.org", "https://example.org"},
      {"HTTP://Example.org:80/a/../b", "HTTP://Example.org:80/a/../b"},
      {"not a url", "not a url"},
      {"", ""},
      // Not readable as a URL, but a secret could be in it.
      {"user:secret@example.org/api", "***"},
      {"https://user:secret@", "***"},
      {"https://user:secret@exa mple.org/", "***"},
      {"https://exa mple.org/?token=Q", "***"},
      {"https://exa mple.org/#F", "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
}

}  // namespace
