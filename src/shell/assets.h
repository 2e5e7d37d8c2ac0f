// The embedded web assets (every file of the page plus Font Awesome) and the
// host's own resources (the injected script, the icons), compiled into the
// executable at build time. Shared by the window app and the test bridge.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qb {

// The content of the page asset at `path` ("/index.html"); "/" means the
// start page. No value when there is no such asset.
std::optional<std::string> page_asset(const std::string& path);
// Every page asset path, sorted.
std::vector<std::string> page_asset_paths();
// A resource of the host itself: "injected.js", "icons/128x128.png".
std::optional<std::string> host_resource(const std::string& name);
// The Content-Type for an asset path, from its extension.
std::string asset_mime_type(const std::string& path);
// The Content-Security-Policy of the page whose start document is `html`:
// scripts, styles, fonts, images and connections from the page's own origin
// only (images also as data: addresses), no eval and nothing from any other
// host. The inline scripts of `html` are allowed by their SHA-256 hashes, so
// no other inline script runs.
std::string page_content_security_policy(const std::string& html);

}  // namespace qb
