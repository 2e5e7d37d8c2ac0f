#include "reply_stream.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

#include "command_worker.h"
#include "reply_channel.h"
#include "web_extension/reply_messages.h"

namespace qb {
namespace {

using namespace reply_messages;

// How far the writer of a streamed reply may be ahead of the page, and how
// long it waits for the page's word before it stops waiting for it.
constexpr std::uint64_t kAheadOfPageBytes = std::uint64_t{16} << 20;
constexpr int kPageSilenceMs = 5000;

// Sends a message to the page's extension; `fd`, when given, goes with it and
// is closed here.
void send_to_page(WebKitWebView* view, const char* name, GVariant* parameters, int fd = -1) {
  GUnixFDList* fds = fd >= 0 ? g_unix_fd_list_new_from_array(&fd, 1) : nullptr;
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(name, parameters, fds);
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  if (fds) g_object_unref(fds);
}

// Writes all of `bytes` at `offset` of the file. The kernel puts them in the
// file's pages itself, which costs far less than the page faults of
// writing them through a fresh mapping.
bool write_at(int file, std::string_view bytes, std::size_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::size_t>(written);
  }
  return true;
}

// The text's own memory file, or a new one with a copy of it; -1 when
// neither can be had.
int reply_memory_file(JsonText& text) {
  const int own = text.release_memory_file();
  if (own >= 0) return own;
  const int fd = memfd_create("quillbox-reply", MFD_CLOEXEC);
  if (fd >= 0 && !write_at(fd, text.view(), 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::atomic<unsigned>& ended_web_processes() {
  static std::atomic<unsigned> ended{0};
  return ended;
}

}  // namespace

void forget_streams_of_ended_web_process() { ++ended_web_processes(); }

guint64 next_shared_reply_number() {
  static std::atomic<guint64> last{0};
  return ++last;
}

bool send_shared_reply(WebKitWebView* view, JsonText& text, guint64 number) {
  const int fd = reply_memory_file(text);
  if (fd < 0) return false;
  send_to_page(view, kWhole, g_variant_new("(t)", number), fd);
  return true;
}

WindowReplyStream::WindowReplyStream(WebKitWebView* view, guint64 number, unsigned channel)
    : view_(view), web_process_(ended_web_processes()), number_(number), channel_(channel) {}

WindowReplyStream::~WindowReplyStream() {
  if (file_ >= 0) close(file_);
}

bool WindowReplyStream::begin(std::size_t array_open) {
  if (begun() || ended_web_processes() != web_process_) return false;
  file_ = memfd_create("quillbox-reply", MFD_CLOEXEC);
  const int page_file = file_ >= 0 ? fcntl(file_, F_DUPFD_CLOEXEC, 0) : -1;
  if (page_file < 0) {
    if (file_ >= 0) close(file_);
    file_ = -1;
    return false;
  }
  begun_ = true;
  WebKitWebView* view = view_;
  const guint64 number = number_;
  post_to_main_thread([view, number, page_file, array_open] {
    send_to_page(view, kStreamBegins, g_variant_new("(tt)", number, static_cast<guint64>(array_open)), page_file);
  });
  return true;
}

bool WindowReplyStream::more(std::string_view elements, std::size_t offset) {
  if (ended_web_processes() != web_process_ || !write_at(file_, elements, offset)) return false;
  WebKitWebView* view = view_;
  const guint64 number = number_;
  const auto committed = static_cast<guint64>(offset + elements.size());
  post_to_main_thread([view, number, committed] {
    send_to_page(view, kStreamGrows, g_variant_new("(tt)", number, committed));
  });
  // The file holds what the page has not read yet: the writer waits while
  // it is more than a few parts ahead. A page that says nothing within the
  // limit is not waited for again.
  if (channel_ && !wait_for_page_to_read(channel_, number, committed, kAheadOfPageBytes, kPageSilenceMs)) {
    channel_ = 0;
  }
  return true;
}

bool WindowReplyStream::end(const JsonText& text) {
  const StreamedArray& streamed = text.streamed();
  const std::string_view held = text.view();
  if (!write_at(file_, held.substr(0, streamed.head), 0) ||
      !write_at(file_, held.substr(streamed.head), streamed.head + streamed.dropped)) {
    return false;
  }
  send_to_page(view_, kStreamEnds,
               g_variant_new("(ttt)", number_, static_cast<guint64>(streamed.close),
                             static_cast<guint64>(text.size())));
  return true;
}

void WindowReplyStream::drop() { send_to_page(view_, kStreamDropped, g_variant_new("(t)", number_)); }

}  // namespace qb
