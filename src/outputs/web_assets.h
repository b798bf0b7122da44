#pragma once

#include <span>
#include <string_view>

/// One file of the page, built into the program.
struct WebAsset {
  std::string_view path;  ///< the URL path it is served at ("/" for the page)
  std::string_view content_type;
  std::string_view body;
};

/// Every file of the page (made from web/ at build time).
std::span<const WebAsset> web_assets();
