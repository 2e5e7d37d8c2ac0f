// The web process's half of large replies. The window hands a large reply's
// text over as a memory file (see send_shared_reply in ../main.cpp); this
// extension maps the file's pages and makes the page's string straight from
// them, the one copy that decoding UTF-8 makes anyway, and gives it to the
// injected script's `deliverReply`, which parses it. (An ArrayBuffer over the
// mapping itself is refused: the web process keeps every buffer inside its
// own caged heap.) It also tells the window, once per page, that
// it is there, so that the window uses it only when it can.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

constexpr const char* kReplyMessage = "quillbox-reply";
constexpr const char* kReadyMessage = "quillbox-shared-replies";

struct Mapping {
  void* data;
  gsize size;
};

void unmap_reply(gpointer raw_mapping) {
  auto* mapping = static_cast<Mapping*>(raw_mapping);
  if (mapping->data) munmap(mapping->data, mapping->size);
  delete mapping;
}

// Maps the message's memory file for reading.
Mapping* map_reply(WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return nullptr;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return nullptr;
  struct stat status {};
  auto* mapping = new Mapping{nullptr, 0};
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    mapping->size = static_cast<gsize>(status.st_size);
    void* data = mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, fd, 0);
    mapping->data = data == MAP_FAILED ? nullptr : data;
  }
  close(fd);
  if (!mapping->data) {
    delete mapping;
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

// Gives the page the reply's text; a reply that could not be mapped (no
// mapping) reaches the page as null, so that its call fails instead of
// waiting for ever.
void deliver(WebKitWebPage* page, double number, Mapping* mapping) {
  auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
  if (!frame) {
    if (mapping) unmap_reply(mapping);
    return;
  }
  JSCContext* js = webkit_frame_get_js_context(frame);
  JSCValue* text = nullptr;
  if (mapping) {
    GBytes* bytes = g_bytes_new_with_free_func(mapping->data, mapping->size, unmap_reply, mapping);
    text = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
  } else {
    text = jsc_value_new_null(js);
  }
  JSCValue* bridge = jsc_context_evaluate(js, "window.__QUILLBOX__", -1);
  if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, "deliverReply")) {
    JSCValue* result = jsc_value_object_invoke_method(bridge, "deliverReply", G_TYPE_DOUBLE, number, JSC_TYPE_VALUE,
                                                      text, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(bridge);
  g_object_unref(text);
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
