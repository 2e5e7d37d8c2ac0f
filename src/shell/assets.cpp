/*
 * Serves files out of the GResource bundle linked into the program and derives what a response for
 * them needs. Page files and host files sit under two separate roots, and both kinds are read
 * through one lookup that hands back a copy. The list of page paths comes from walking the
 * bundle's folders. The security policy is worked out from the text of the start document, whose
 * inline scripts are cut out and hashed.
 */
#include "assets.h"

#include <gio/gio.h>

#include <algorithm>
#include <functional>

extern "C" GResource* quillbox_assets_get_resource(void);
extern "C" void quillbox_assets_register_resource(void);

namespace qb {
namespace {

// Page paths bring their own leading slash and host names have none, so only the host root ends in
// one.
constexpr const char* kPageRoot = "/quillbox/ui";
constexpr const char* kHostRoot = "/quillbox/host/";

// The bundle is initialised on first use (thread-safe as a static local).
GResource* bundle() {
  static GResource* resource = [] {
    quillbox_assets_register_resource();
    return quillbox_assets_get_resource();
  }();
  return resource;
}

std::optional<std::string> lookup(const std::string& resource_path) {
  // Only our own bundle is searched, never the process-wide resources.
  GBytes* data =
      g_resource_lookup_data(bundle(), resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!data) return std::nullopt;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
  // GLib may give a null pointer for an empty resource, which std::string must not receive; an
  // empty file thus becomes an empty string, not a missing one.
  std::string content(bytes ? bytes : "", size);
  g_bytes_unref(data);
  return content;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Folder names come back with a trailing slash, and that starts the recursion: "css/" under
// "/quillbox/ui/" continues with the relative path "/css/", where "main.css" is recorded as
// "/css/main.css". A folder that cannot be listed adds nothing.
void collect_paths(GResource* bundle, const std::string& folder, const std::string& relative,
                   std::vector<std::string>& paths) {
  char** children = g_resource_enumerate_children(bundle, folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!children) return;
  for (char** child = children; *child; ++child) {
    const std::string name = *child;
    if (ends_with(name, "/")) {
      collect_paths(bundle, folder + name, relative + name, paths);
    } else {
      paths.push_back(relative + name);
    }
  }
  g_strfreev(children);
}

std::string sha256_base64(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  // The policy needs the Base64 of the 32 raw digest bytes, not of their hex form.
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string result = encoded;
  g_free(encoded);
  return result;
}

// The bodies of the script elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) break;
    const std::string tag = html.substr(at, tag_end - at);
    // For "<script>a()</script>" the tag ends at 7 and the close starts at 11, so 3 characters
    // from 8 are taken. Whitespace is kept, because the browser hashes the body exactly as
    // written.
    if (tag.find(" src=") == std::string::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

}  // namespace

std::string page_content_security_policy(const std::string& html) {
  std::string script_sources = "'self'";
  for (const std::string& script : inline_scripts(html)) script_sources += " 'sha256-" + sha256_base64(script) + "'";
  return "default-src 'none'; script-src " + script_sources +
         "; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

std::optional<std::string> page_asset(const std::string& path) {
  // Without its leading slash a path would run into the last name of the root, as in
  // "/quillbox/uix", so it is refused.
  if (path.empty() || path[0] != '/') return std::nullopt;
  return lookup(std::string(kPageRoot) + (path == "/" ? "/index.html" : path));
}

std::vector<std::string> page_asset_paths() {
  std::vector<std::string> paths;
  collect_paths(bundle(), std::string(kPageRoot) + "/", "/", paths);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::optional<std::string> host_resource(const std::string& name) { return lookup(kHostRoot + name); }

std::string asset_mime_type(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".ico", "image/x-icon"},              {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                  {".txt", "text/plain; charset=utf-8"},
  };
  const std::string file = path == "/" ? "/index.html" : path;
  // The comparison is case-sensitive, so "A.PNG" falls through to the generic type.
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(file, extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace qb
