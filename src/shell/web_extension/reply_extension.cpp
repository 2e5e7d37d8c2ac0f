// The web process's half of large replies. The window hands a large reply's
// text over as a memory file (see ../reply_stream.h); this extension gives
// the text to the injected script in parts (see reply_parts.h):
// `deliverReplyOpen`, the long array's elements a few megabytes at a time to
// `deliverReplyPart`, and `deliverReplyEnd` with the skeleton (the text with
// that array empty) and the way to the array. Each part's pages of the file
// are freed once the page has read it, so the text and the value it becomes
// are never held whole side by side. A reply without a long array goes whole
// to `deliverReply`.
//
// A whole text comes in one message. A streamed one comes while the host
// still writes it: the file and where its array opens, then how far the
// array's elements are whole (each time a part is read at once), then where
// the array ends; or a drop, when the call's answer is something else.
// (An ArrayBuffer over the mapping itself is refused: the web process keeps
// every buffer inside its own caged heap.) It also tells the window, once
// per page, that it is there, so that the window uses it only when it can.
//
// Once it is there the window gives it the reply channel (see
// reply_messages.h): the page sends its calls on it through
// `__QUILLBOX_CHANNEL__`, and every answer comes back on it under the
// call's number, `deliverReply` or `deliverRejection`, read on this
// process's main loop; large answers still come as memory files.
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reply_messages.h"
#include "reply_parts.h"

namespace {

using namespace qb::reply_messages;

// A part's text is about this long; a reply whose long array is shorter
// goes whole.
constexpr std::size_t kPartBytes = std::size_t{4} << 20;
// The buffers a part is read and escaped into are kept from part to part up
// to this size: a buffer made afresh for each part costs a page fault for
// every 4 KiB of it, more than the copy itself. A part of one huge element
// leaves a larger one, which goes.
constexpr std::size_t kKeptBufferBytes = 4 * kPartBytes;

void release_if_huge(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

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

gsize page_size() { return static_cast<gsize>(sysconf(_SC_PAGESIZE)); }

// Frees the file's whole pages from `freed` to `offset`, which the page has
// read; `freed` moves on.
void free_read_pages(int fd, gsize& freed, gsize offset) {
  const gsize end = offset / page_size() * page_size();
  if (end <= freed) return;
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(freed),
                static_cast<off_t>(end - freed)) == 0) {
    freed = end;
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
void define_call_function(WebKitFrame* frame, WebKitScriptWorld* world);

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kMainFrameKey, g_object_ref(frame), g_object_unref);
  define_call_function(frame, world);
}

// A reply's text as a string of the page, read from its ASCII form (see
// qb::ascii_json) so that the values it makes are 8-bit where they can be.
JSCValue* string_value(JSCContext* js, std::string_view json) {
  static auto* escaped = new std::string();
  const std::string_view text = qb::ascii_json(json, *escaped);
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  release_if_huge(*escaped);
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

// The page's script context of the main frame, and its engine's context
// for the collections; nothing before the page has a window object.
struct PageContext {
  WebKitWebPage* page;
  JSCContext* js = nullptr;
  JSContextRef engine = nullptr;

  explicit PageContext(WebKitWebPage* web_page) : page(web_page) {
    auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
    if (!frame) return;
    js = webkit_frame_get_js_context(frame);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    engine = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  ~PageContext() {
    if (js) g_object_unref(js);
  }
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;
};

// The text of the part being read: the same buffer every time, so that its
// pages are faulted in once, not once per part.
std::string& part_buffer() {
  static auto* buffer = new std::string();
  return *buffer;
}

// Gives the page the part in part_buffer(), a JSON array of elements, read
// into an array. Every kCollectEveryBytes of parts the dead part texts are
// collected.
void deliver_part_buffer(const PageContext& page, double number, std::size_t& since_collection) {
  std::string& piece = part_buffer();
  JSCValue* value = string_value(page.js, piece);
  call_bridge(page.js, "deliverReplyPart", number, {value});
  g_object_unref(value);
  since_collection += piece.size();
  release_if_huge(piece);
  if (since_collection >= kCollectEveryBytes) {
    collect_garbage(page.engine);
    since_collection = 0;
  }
}

// Gives the page the elements in `elements`, without the commas around them.
void deliver_part(const PageContext& page, double number, std::string_view elements, std::size_t& since_collection) {
  std::string& piece = part_buffer();
  piece.reserve(elements.size() + 2);
  piece.assign(1, '[').append(elements).push_back(']');
  deliver_part_buffer(page, number, since_collection);
}

// The engine collects by itself only as the page allocates, so a large
// answer that the page has read and let go, with nothing allocated after
// it, would be held for the page's life. Collections a while after each
// large answer (after 1, 2, 4, 8 and 16 seconds) let it go once the page
// has; a later large answer starts them afresh.
constexpr int kLaterCollections = 5;

struct LaterCollections {
  GWeakRef page;
  guint timer = 0;
  int done = 0;
};

LaterCollections& later_collections() {
  static auto* later = [] {
    auto* made = new LaterCollections();
    g_weak_ref_init(&made->page, nullptr);
    return made;
  }();
  return *later;
}

gboolean collect_now(gpointer) {
  LaterCollections& later = later_collections();
  later.timer = 0;
  if (auto* web_page = static_cast<WebKitWebPage*>(g_weak_ref_get(&later.page))) {
    PageContext page(web_page);
    if (page.engine) collect_garbage(page.engine);
    g_object_unref(web_page);
    if (++later.done < kLaterCollections) later.timer = g_timeout_add(1000u << later.done, collect_now, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void collect_later(WebKitWebPage* page) {
  LaterCollections& later = later_collections();
  if (later.timer) g_source_remove(later.timer);
  g_weak_ref_set(&later.page, page);
  later.done = 0;
  later.timer = g_timeout_add(1000, collect_now, nullptr);
}

// Ends the reply in parts; without a path the reply could not be read, and
// the page's call fails.
void deliver_end(const PageContext& page, double number, std::string_view skeleton,
                 const std::optional<std::string>& path) {
  JSCValue* skeleton_value = string_value(page.js, skeleton);
  JSCValue* path_value = path ? jsc_value_new_string(page.js, path->c_str()) : jsc_value_new_null(page.js);
  call_bridge(page.js, "deliverReplyEnd", number, {skeleton_value, path_value});
  g_object_unref(path_value);
  g_object_unref(skeleton_value);
  collect_later(page.page);
}

// The reply in parts: the long array's elements, each part's pages freed
// once it is read, then its skeleton and path.
void deliver_parts(const PageContext& page, double number, Mapping& mapping, const qb::ReplyParts& parts) {
  const std::string_view text = mapping.text();
  // Taken first: the pages of the text before the array go with the first part.
  std::string skeleton;
  skeleton.append(parts.skeleton_head(text)).append(parts.skeleton_tail(text));
  call_bridge(page.js, "deliverReplyOpen", number);
  std::size_t since_collection = 0;
  for (std::size_t index = 0; index < parts.part_count(); ++index) {
    const std::string_view part = parts.part(text, index);
    deliver_part(page, number, part, since_collection);
    free_read_pages(mapping.fd, mapping.freed, static_cast<gsize>(part.data() + part.size() - text.data()));
  }
  deliver_end(page, number, skeleton, parts.path);
}

// Gives the page the reply; a reply that could not be mapped (no mapping)
// reaches the page as null, so that its call fails instead of waiting for
// ever.
void deliver(WebKitWebPage* web_page, double number, Mapping* mapping) {
  PageContext page(web_page);
  if (!page.js) {
    if (mapping) unmap_reply(mapping);
    return;
  }
  JSCContext* js = page.js;
  auto parts = mapping ? qb::split_reply(mapping->text(), kPartBytes, kPartBytes) : std::nullopt;
  if (parts) {
    deliver_parts(page, number, *mapping, *parts);
    unmap_reply(mapping);
  } else {
    JSCValue* text = nullptr;
    std::string escaped;
    if (mapping && qb::ascii_json(mapping->text(), escaped).data() != mapping->text().data()) {
      GBytes* bytes = g_bytes_new_static(escaped.data(), escaped.size());
      text = jsc_value_new_string_from_bytes(js, bytes);
      g_bytes_unref(bytes);
      unmap_reply(mapping);
    } else if (mapping) {
      GBytes* bytes = g_bytes_new_with_free_func(mapping->data, mapping->size, unmap_reply, mapping);
      text = jsc_value_new_string_from_bytes(js, bytes);
      g_bytes_unref(bytes);
    } else {
      text = jsc_value_new_null(js);
    }
    call_bridge(js, "deliverReply", number, {text});
    g_object_unref(text);
    collect_later(web_page);
  }
}

// ---- Replies read while they are written ------------------------------------

struct StreamedReply {
  int fd = -1;
  // The array's '[', the first byte not read yet, and the file's pages
  // before `freed` are gone.
  gsize open = 0;
  gsize next = 0;
  gsize freed = 0;
  std::size_t since_collection = 0;
  bool failed = false;
};

// The streams under way, by number; the host numbers them for the window's life.
std::map<guint64, StreamedReply>& streamed_replies() {
  static auto* streams = new std::map<guint64, StreamedReply>();
  return *streams;
}

// Reads the bytes from `from` to `to` of the file into `into` at `at`.
bool read_range(int fd, gsize from, gsize to, std::string& into, std::size_t at) {
  into.resize(at + (to > from ? to - from : 0));
  std::size_t done = at;
  while (done < into.size()) {
    const ssize_t got = pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(from + done - at));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Tells the window how far the page has read the streamed reply (see
// kReadAckBytes); defined with the channel below.
void acknowledge_read(guint64 number, gsize to);

// Reads the elements from where the stream stands to `to`, which ends an
// element, and gives them to the page.
void read_elements(const PageContext& page, guint64 number, StreamedReply& stream, gsize to) {
  if (stream.failed || to <= stream.next) return;
  std::string& piece = part_buffer();
  piece.reserve(to - stream.next + 2);
  piece.assign(1, '[');
  if (!read_range(stream.fd, stream.next, to, piece, 1)) {
    stream.failed = true;
    return;
  }
  // Every part after the first starts at the comma after the one before,
  // which white space stands in for.
  if (piece[1] == ',') piece[1] = ' ';
  piece.push_back(']');
  deliver_part_buffer(page, static_cast<double>(number), stream.since_collection);
  stream.next = to;
  free_read_pages(stream.fd, stream.freed, to);
  acknowledge_read(number, to);
}

void begin_stream(WebKitWebPage* web_page, WebKitUserMessage* message, GVariant* parameters) {
  guint64 number = 0, open = 0;
  g_variant_get(parameters, "(tt)", &number, &open);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  PageContext page(web_page);
  if (fd < 0 || !page.js || streamed_replies().count(number)) {
    if (fd >= 0) close(fd);
    return;
  }
  // The pages that hold the text before the array stay: the skeleton is
  // read from them at the end.
  const gsize first_free_page = (open + 1 + page_size() - 1) / page_size() * page_size();
  streamed_replies()[number] = StreamedReply{fd, open, open + 1, first_free_page};
  call_bridge(page.js, "deliverReplyOpen", static_cast<double>(number));
}

void continue_stream(WebKitWebPage* web_page, GVariant* parameters) {
  guint64 number = 0, committed = 0;
  g_variant_get(parameters, "(tt)", &number, &committed);
  auto found = streamed_replies().find(number);
  if (found == streamed_replies().end()) return;
  PageContext page(web_page);
  if (page.js) read_elements(page, number, found->second, committed);
}

// The last elements, then the skeleton: the text before the array and
// after it, read from the file as it now stands.
void end_stream(WebKitWebPage* web_page, GVariant* parameters) {
  guint64 number = 0, close_at = 0, size = 0;
  g_variant_get(parameters, "(ttt)", &number, &close_at, &size);
  // A stream that could not begin here still ends, so that its call fails
  // instead of holding up every call after it.
  StreamedReply stream;
  stream.failed = true;
  auto found = streamed_replies().find(number);
  if (found != streamed_replies().end()) {
    stream = found->second;
    streamed_replies().erase(found);
  }
  PageContext page(web_page);
  if (page.js) {
    std::optional<std::string> path;
    std::string skeleton;
    if (close_at > stream.open && size > close_at) read_elements(page, number, stream, close_at);
    if (!stream.failed && close_at > stream.open && size > close_at &&
        read_range(stream.fd, 0, stream.open + 1, skeleton, 0) &&
        read_range(stream.fd, close_at, size, skeleton, stream.open + 1)) {
      path = qb::path_to_array(skeleton, stream.open);
    }
    deliver_end(page, static_cast<double>(number), skeleton, path);
  }
  if (stream.fd >= 0) close(stream.fd);
}

void drop_stream(WebKitWebPage* web_page, GVariant* parameters) {
  guint64 number = 0;
  g_variant_get(parameters, "(t)", &number);
  auto found = streamed_replies().find(number);
  if (found == streamed_replies().end()) return;
  close(found->second.fd);
  streamed_replies().erase(found);
  PageContext page(web_page);
  if (page.js) call_bridge(page.js, "deliverReplyDrop", static_cast<double>(number));
}

// ---- The reply channel ------------------------------------------------------------

// The window's answers as it writes them on the channel (see
// reply_messages.h), read on this process's main loop as they come.
struct ReplyChannel {
  int fd = -1;
  // The calls' socket, written by the page's __QUILLBOX_CHANNEL__.
  int call_fd = -1;
  guint source = 0;
  WebKitWebPage* page = nullptr;
  // The bytes read and not handed over yet, from `taken` on.
  std::string bytes;
  std::size_t taken = 0;
  // The calls the socket would not take at once, sent as it takes them.
  std::string unsent;
  guint unsent_source = 0;
};

ReplyChannel& reply_channel() {
  static auto* channel = new ReplyChannel();
  return *channel;
}

void acknowledge_read(guint64 number, gsize to) {
  const int fd = reply_channel().fd;
  if (fd < 0) return;
  char ack[kReadAckBytes];
  const std::uint64_t offset = to;
  std::memcpy(ack, &number, 8);
  std::memcpy(ack + 8, &offset, 8);
  // The socket is non-blocking and the window reads as it writes: an
  // acknowledgement that does not fit is one the window does not wait for.
  // One that fits in part is finished, so that the next is read whole.
  std::size_t sent = 0;
  while (sent < sizeof ack) {
    const ssize_t got = send(fd, ack + sent, sizeof ack - sent, MSG_NOSIGNAL | (sent == 0 ? MSG_DONTWAIT : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    sent += static_cast<std::size_t>(got);
  }
}

void close_channel() {
  ReplyChannel& channel = reply_channel();
  if (channel.source) g_source_remove(channel.source);
  if (channel.unsent_source) g_source_remove(channel.unsent_source);
  channel.unsent_source = 0;
  channel.unsent.clear();
  if (channel.fd >= 0) close(channel.fd);
  if (channel.call_fd >= 0) close(channel.call_fd);
  channel.source = 0;
  channel.fd = -1;
  channel.call_fd = -1;
  channel.bytes.clear();
  channel.taken = 0;
}

// Hands the page every whole frame read so far.
void deliver_frames(ReplyChannel& channel) {
  PageContext page(channel.page);
  while (channel.bytes.size() - channel.taken >= kFrameHeadBytes) {
    const char* head = channel.bytes.data() + channel.taken;
    std::uint64_t number = 0, length = 0;
    std::uint8_t kind = 0;
    std::memcpy(&number, head, 8);
    std::memcpy(&kind, head + 8, 1);
    std::memcpy(&length, head + 9, 8);
    if (channel.bytes.size() - channel.taken - kFrameHeadBytes < length) break;
    const std::string_view text(head + kFrameHeadBytes, length);
    if (page.js && kind == kResolved) {
      JSCValue* value = string_value(page.js, text);
      call_bridge(page.js, "deliverReply", static_cast<double>(number), {value});
      g_object_unref(value);
    } else if (page.js) {
      const std::string message(text);
      JSCValue* value = jsc_value_new_string(page.js, message.c_str());
      call_bridge(page.js, "deliverRejection", static_cast<double>(number), {value});
      g_object_unref(value);
    }
    channel.taken += kFrameHeadBytes + length;
  }
  // What is left moves to the front once most of the buffer is handed over.
  if (channel.taken == channel.bytes.size()) {
    channel.bytes.clear();
    channel.taken = 0;
  } else if (channel.taken > channel.bytes.size() / 2) {
    channel.bytes.erase(0, channel.taken);
    channel.taken = 0;
  }
  release_if_huge(channel.bytes);
}

gboolean on_channel_readable(gint fd, GIOCondition, gpointer) {
  ReplyChannel& channel = reply_channel();
  static char chunk[64 << 10];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      channel.bytes.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    const bool ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    deliver_frames(channel);
    if (ended) {
      channel.source = 0;
      close_channel();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
}

void open_channel(WebKitWebPage* page, WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 2) return;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  const int call_fd = g_unix_fd_list_get(fds, 1, nullptr);
  if (fd < 0 || call_fd < 0) {
    if (fd >= 0) close(fd);
    if (call_fd >= 0) close(call_fd);
    return;
  }
  close_channel();
  ReplyChannel& channel = reply_channel();
  channel.fd = fd;
  channel.call_fd = call_fd;
  channel.page = page;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  channel.source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_channel_readable,
                                 nullptr);
}

// Sends what the calls' socket takes of the unsent calls, without waiting;
// false when the socket is gone.
bool send_unsent(ReplyChannel& channel) {
  while (!channel.unsent.empty()) {
    const ssize_t sent = send(channel.call_fd, channel.unsent.data(), channel.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (sent <= 0) return false;
    channel.unsent.erase(0, static_cast<std::size_t>(sent));
  }
  release_if_huge(channel.unsent);
  return true;
}

gboolean on_calls_writable(gint, GIOCondition, gpointer) {
  ReplyChannel& channel = reply_channel();
  if (!send_unsent(channel)) {
    channel.unsent_source = 0;
    close_channel();
    return G_SOURCE_REMOVE;
  }
  if (!channel.unsent.empty()) return G_SOURCE_CONTINUE;
  channel.unsent_source = 0;
  return G_SOURCE_REMOVE;
}

// The page's side of the calls: `__QUILLBOX_CHANNEL__(message)` sends one
// call's message (its JSON text) to the window and answers the number its
// answer comes under; 0 when there is no channel (the page then sends its
// calls as messages). The numbers count up from 2^52 for the process's
// life, apart from the window's own numbers for the answers of messages,
// so that an answer meant for a page since reloaded is never taken for a
// call of the new one. The page never waits here: what the socket does not
// take at once goes from this process's main loop, in order, while the
// page goes on reading answers (were it to wait, a window writing answers
// to a page that does not read them could wait on it in turn).
double send_call(const char* message, gpointer) {
  static std::uint64_t last_number = std::uint64_t{1} << 52;
  ReplyChannel& channel = reply_channel();
  if (channel.call_fd < 0 || !message) return 0;
  const std::uint64_t whole = ++last_number;
  const std::uint64_t length = std::strlen(message);
  char head[16];
  std::memcpy(head, &whole, 8);
  std::memcpy(head + 8, &length, 8);
  channel.unsent.append(head, sizeof head).append(message, length);
  if (!send_unsent(channel)) {
    close_channel();
    return 0;
  }
  if (!channel.unsent.empty() && !channel.unsent_source) {
    channel.unsent_source = g_unix_fd_add(channel.call_fd, G_IO_OUT, on_calls_writable, nullptr);
  }
  return static_cast<double>(whole);
}

// The app's own page gets the calls' function with its window object.
constexpr const char* kAppOrigin = "quillbox://app/";

void define_call_function(WebKitFrame* frame, WebKitScriptWorld* world) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || std::strncmp(uri, kAppOrigin, std::strlen(kAppOrigin)) != 0) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(js, "__QUILLBOX_CHANNEL__", G_CALLBACK(send_call), nullptr, nullptr,
                                              G_TYPE_DOUBLE, 1, G_TYPE_STRING);
  jsc_context_set_value(js, "__QUILLBOX_CHANNEL__", function);
  g_object_unref(function);
  g_object_unref(js);
}

// ---- The window's messages ------------------------------------------------------

bool has_parameters(GVariant* parameters, const char* type) {
  return parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (std::strcmp(name, kWhole) == 0) {
    if (!has_parameters(parameters, "(t)")) return TRUE;
    guint64 number = 0;
    g_variant_get(parameters, "(t)", &number);
    deliver(page, static_cast<double>(number), map_reply(message));
  } else if (std::strcmp(name, kStreamBegins) == 0) {
    if (has_parameters(parameters, "(tt)")) begin_stream(page, message, parameters);
  } else if (std::strcmp(name, kStreamGrows) == 0) {
    if (has_parameters(parameters, "(tt)")) continue_stream(page, parameters);
  } else if (std::strcmp(name, kStreamEnds) == 0) {
    if (has_parameters(parameters, "(ttt)")) end_stream(page, parameters);
  } else if (std::strcmp(name, kStreamDropped) == 0) {
    if (has_parameters(parameters, "(t)")) drop_stream(page, parameters);
  } else if (std::strcmp(name, kChannel) == 0) {
    open_channel(page, message);
  } else {
    return FALSE;
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kReady, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
