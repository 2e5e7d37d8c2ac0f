/*
 * Loads the window icons from the embedded host resources and lists the page assets, throwing on
 * the first icon that is missing or unreadable.
 */
#include "app_context.h"

#include <stdexcept>

#include "assets.h"

namespace qb {
namespace {

GdkPixbuf* load_icon(const std::string& name) {
  auto png = host_resource("icons/" + name);
  if (!png) throw std::runtime_error("embedded icon missing: " + name);
  // The stream reads the bytes of `png` in place, so `png` has to outlive it; the unref below
  // comes first.
  GInputStream* stream = g_memory_input_stream_new_from_data(png->data(), static_cast<gssize>(png->size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (!icon) throw std::runtime_error("embedded icon unreadable: " + name);
  return icon;
}

}  // namespace

AppContext build_app_context() {
  AppContext context;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) context.icons.push_back(load_icon(name));
  context.assets = page_asset_paths();
  return context;
}

}  // namespace qb
