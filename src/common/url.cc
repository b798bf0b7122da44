#include "common/url.h"

std::optional<std::string> url_part(CURLU* url, CURLUPart what) {
  char* text = nullptr;
  if (curl_url_get(url, what, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string copy = text;
  curl_free(text);
  return copy;
}

std::string shown_url(std::string_view url) {
  CurlUrl parsed(curl_url(), curl_url_cleanup);
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return text.find_first_of("@?#") == std::string::npos ? text : "***";
  }
  constexpr CURLUPart HIDDEN[] = {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                  CURLUPART_QUERY, CURLUPART_FRAGMENT};
  bool hidden = false;
  for (const CURLUPart part : HIDDEN) {
    if (!url_part(parsed.get(), part)) continue;
    hidden = true;
    curl_url_set(parsed.get(), part, nullptr, 0);
  }
  if (!hidden) return text;
  auto shown = url_part(parsed.get(), CURLUPART_URL);
  return shown ? *shown : "***";
}
