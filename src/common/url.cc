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

std::expected<void, std::string> check_web_url(std::string_view url) {
  CurlUrl parsed(curl_url(), curl_url_cleanup);
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected(
        std::string("not a URL: an http:// or https:// URL with a host is "
                    "required"));
  const std::optional<std::string> scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https")
    return std::unexpected("the scheme " + scheme.value_or("") +
                           " is not http or https: an http:// or https:// URL is required");
  const std::optional<std::string> host = url_part(parsed.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(std::string("the URL names no host"));
  return {};
}
