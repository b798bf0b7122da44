#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/// A URL handle of curl's, freed with it.
using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

/// The text of part `what` of `url`, or none when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart what);

/// `url` is an http:// or https:// URL with a host, as a spot may be posted
/// to; otherwise why not.
std::expected<void, std::string> check_web_url(std::string_view url);

/// `url` as it may be shown: its scheme, host, port and path only, without
/// user information, login options, query or fragment (where tokens and
/// passwords go); a text that cannot be read as a URL but holds an '@', '?'
/// or '#' entirely replaced by "***"; anything else verbatim.
std::string shown_url(std::string_view url);
