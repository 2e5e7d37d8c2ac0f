// The web process's half of large replies. The window hands a large reply's
// text over as a memory file (see send_shared_reply in ../main.cpp); this
// extension maps the file's pages and gives the text to the injected script
// in parts (see reply_parts.h): the skeleton to `deliverReplyStart`, the
// long array's elements a few megabytes at a time to `deliverReplyPart`, and
// `deliverReplyEnd`. Each part's pages of the file are freed once the page
// has read it, so the text and the value it becomes are never held whole
// side by side. A reply without a long array goes whole to `deliverReply`.
// (An ArrayBuffer over the mapping itself is refused: the web process keeps
// every buffer inside its own caged heap.) It also tells the window, once
// per page, that it is there, so that the window uses it only when it can.
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "reply_parts.h"

namespace {

constexpr const char* kReplyMessage = "quillbox-reply";
constexpr const char* kReadyMessage = "quillbox-shared-replies";

// A part's text is about this long; a reply whose long array is shorter
// goes whole.
constexpr std::size_t kPartBytes = std::size_t{4} << 20;

struct Mapping {
  void* data;
  gsize size;
  int fd;
  // The file's pages before this offset are freed.
  gsize freed = 0;

  std::string_view text() const { return {static_cast<const char*>(data), size}; }
};

void unmap_reply(gpointer raw_mapping) {
  auto* mapping = static_cast<Mapping*>(raw_mapping);
  if (mapping->data) munmap(mapping->data, mapping->size);
  if (mapping->fd >= 0) close(mapping->fd);
  delete mapping;
}

// Frees the file's whole pages before `offset`, which the page has read.
void free_read_pages(Mapping& mapping, gsize offset) {
  const auto page = static_cast<gsize>(sysconf(_SC_PAGESIZE));
  const gsize end = offset / page * page;
  if (end <= mapping.freed) return;
  if (fallocate(mapping.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(mapping.freed),
                static_cast<off_t>(end - mapping.freed)) == 0) {
    mapping.freed = end;
  }
}

// Maps the message's memory file for reading.
Mapping* map_reply(WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return nullptr;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return nullptr;
  struct stat status {};
  auto* mapping = new Mapping{nullptr, 0, fd};
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    mapping->size = static_cast<gsize>(status.st_size);
    void* data = mmap(nullptr, mapping->size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    mapping->data = data == MAP_FAILED ? nullptr : data;
  }
  if (!mapping->data) {
    unmap_reply(mapping);
    return nullptr;
  }
  return mapping;
}

constexpr const char* kMainFrameKey = "quillbox-main-frame";

// The page's main frame, kept from the moment its window object is made.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kMainFrameKey, g_object_ref(frame), g_object_unref);
}

JSCValue* string_value(JSCContext* js, std::string_view text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return value;
}

// Calls the injected script's `method` with the reply's number and the
// values given.
void call_bridge(JSCContext* js, const char* method, double number, std::initializer_list<JSCValue*> values = {}) {
  JSCValue* bridge = jsc_context_evaluate(js, "window.__QUILLBOX__", -1);
  if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, method)) {
    std::vector<JSCValue*> parameters{jsc_value_new_number(js, number)};
    parameters.insert(parameters.end(), values.begin(), values.end());
    JSCValue* result =
        jsc_value_object_invoke_methodv(bridge, method, static_cast<guint>(parameters.size()), parameters.data());
    if (result) g_object_unref(result);
    g_object_unref(parameters.front());
  }
  g_object_unref(bridge);
}

// The page's engine frees a dead string's characters only when it sweeps,
// which it does from its run loop, so the texts of the parts read in one go
// would all stay until the end, as much again as the reply. A full
// collection with its sweep, every so many bytes of parts, lets them go. The
// engine offers it as a private entry point; where it is missing the parts
// are read all the same, only with more memory.
constexpr std::size_t kCollectEveryBytes = std::size_t{32} << 20;

void collect_garbage(JSContextRef context) {
  using Collect = void (*)(JSContextRef);
  static const auto collect =
      reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  if (collect) collect(context);
}

// The reply in parts: its skeleton and path, then the long array's elements,
// each part's pages freed once it is read.
void deliver_parts(JSCContext* js, JSContextRef context, double number, Mapping& mapping,
                   const qb::ReplyParts& parts) {
  const std::string_view text = mapping.text();
  std::string piece;
  piece.append(parts.skeleton_head(text)).append(parts.skeleton_tail(text));
  JSCValue* skeleton = string_value(js, piece);
  JSCValue* path = jsc_value_new_string(js, parts.path.c_str());
  call_bridge(js, "deliverReplyStart", number, {skeleton, path});
  g_object_unref(path);
  g_object_unref(skeleton);
  std::size_t since_collection = 0;
  for (std::size_t index = 0; index < parts.part_count(); ++index) {
    const std::string_view part = parts.part(text, index);
    piece.assign(1, '[').append(part).push_back(']');
    JSCValue* value = string_value(js, piece);
    call_bridge(js, "deliverReplyPart", number, {value});
    g_object_unref(value);
    free_read_pages(mapping, static_cast<gsize>(part.data() + part.size() - text.data()));
    since_collection += part.size();
    if (since_collection >= kCollectEveryBytes) {
      collect_garbage(context);
      since_collection = 0;
    }
  }
  call_bridge(js, "deliverReplyEnd", number);
}

// Gives the page the reply; a reply that could not be mapped (no mapping)
// reaches the page as null, so that its call fails instead of waiting for
// ever.
void deliver(WebKitWebPage* page, double number, Mapping* mapping) {
  auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
  if (!frame) {
    if (mapping) unmap_reply(mapping);
    return;
  }
  JSCContext* js = webkit_frame_get_js_context(frame);
  auto parts = mapping ? qb::split_reply(mapping->text(), kPartBytes, kPartBytes) : std::nullopt;
  if (parts) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSContextRef context = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    deliver_parts(js, context, number, *mapping, *parts);
    unmap_reply(mapping);
  } else {
    JSCValue* text = nullptr;
    if (mapping) {
      GBytes* bytes = g_bytes_new_with_free_func(mapping->data, mapping->size, unmap_reply, mapping);
      text = jsc_value_new_string_from_bytes(js, bytes);
      g_bytes_unref(bytes);
    } else {
      text = jsc_value_new_null(js);
    }
    call_bridge(js, "deliverReply", number, {text});
    g_object_unref(text);
  }
  g_object_unref(js);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kReplyMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return TRUE;
  guint64 number = 0;
  g_variant_get(parameters, "(t)", &number);
  deliver(page, static_cast<double>(number), map_reply(message));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kReadyMessage, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
