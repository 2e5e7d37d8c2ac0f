#include "reply_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "web_extension/reply_messages.h"

namespace qb {
namespace {

// The window's end of the calls' socket, shared by the channel and the
// thread that reads it; closed when both are done with it, so that a
// channel closing while the thread reads never leaves it a stale number.
struct CallSocket {
  int fd;
  explicit CallSocket(int socket) : fd(socket) {}
  ~CallSocket() { close(fd); }
  CallSocket(const CallSocket&) = delete;
  CallSocket& operator=(const CallSocket&) = delete;
};

struct Channel {
  std::mutex mutex;
  int fd = -1;
  std::shared_ptr<CallSocket> calls;
  unsigned generation = 0;
  // The last acknowledgement read: the reply and how far the page read it;
  // and the bytes of one read only in part.
  std::uint64_t acked_number = 0;
  std::uint64_t acked_offset = 0;
  char partial[reply_messages::kReadAckBytes];
  std::size_t partial_bytes = 0;
};

// Reads the acknowledgements the socket holds, without waiting.
void read_acks(Channel& open) {
  for (;;) {
    const ssize_t got = recv(open.fd, open.partial + open.partial_bytes, sizeof open.partial - open.partial_bytes,
                             MSG_DONTWAIT);
    if (got <= 0) return;
    open.partial_bytes += static_cast<std::size_t>(got);
    if (open.partial_bytes == sizeof open.partial) {
      std::memcpy(&open.acked_number, open.partial, 8);
      std::memcpy(&open.acked_offset, open.partial + 8, 8);
      open.partial_bytes = 0;
    }
  }
}

Channel& channel() {
  static auto* instance = new Channel();
  return *instance;
}

// A call's message is a command and its arguments: far below this.
constexpr std::uint64_t kMaxCallBytes = std::uint64_t{1} << 30;

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = send(fd, bytes, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_all(int fd, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, into, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The page's calls: one frame each, its number and the message's length (8
// bytes each), then the message; until the socket ends.
void read_calls(std::shared_ptr<CallSocket> socket, unsigned generation, ChannelCall on_call) {
  for (;;) {
    char head[16];
    std::uint64_t number = 0, length = 0;
    if (!read_all(socket->fd, head, sizeof head)) return;
    std::memcpy(&number, head, 8);
    std::memcpy(&length, head + 8, 8);
    if (length > kMaxCallBytes) return;
    std::string message(length, '\0');
    if (!read_all(socket->fd, message.data(), length)) return;
    on_call(generation, number, std::move(message));
  }
}

// Ends the channel's sockets; the lock is held.
void close_locked(Channel& open) {
  if (open.fd >= 0) close(open.fd);
  open.fd = -1;
  // The thread reading the calls sees their end and lets its socket go.
  if (open.calls) shutdown(open.calls->fd, SHUT_RDWR);
  open.calls.reset();
}

}  // namespace

bool open_reply_channel(int& reply_end, int& call_end, ChannelCall on_call) {
  int replies[2], calls[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replies) != 0) return false;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, calls) != 0) {
    close(replies[0]);
    close(replies[1]);
    return false;
  }
  // Room for many answers while the page is busy, so that the command
  // thread seldom waits for it to read.
  const int room = 4 << 20;
  setsockopt(replies[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  Channel& open = channel();
  std::lock_guard lock(open.mutex);
  close_locked(open);
  open.fd = replies[0];
  open.calls = std::make_shared<CallSocket>(calls[0]);
  ++open.generation;
  open.partial_bytes = 0;
  std::thread(read_calls, open.calls, open.generation, std::move(on_call)).detach();
  reply_end = replies[1];
  call_end = calls[1];
  return true;
}

void close_reply_channel() {
  Channel& open = channel();
  std::lock_guard lock(open.mutex);
  close_locked(open);
}

unsigned reply_channel_generation() {
  Channel& open = channel();
  std::lock_guard lock(open.mutex);
  return open.fd >= 0 ? open.generation : 0;
}

bool send_on_reply_channel(unsigned generation, std::uint64_t number, bool resolved, std::string_view text) {
  char head[reply_messages::kFrameHeadBytes];
  const std::uint64_t length = text.size();
  const std::uint8_t kind = resolved ? reply_messages::kResolved : reply_messages::kRejected;
  std::memcpy(head, &number, 8);
  std::memcpy(head + 8, &kind, 1);
  std::memcpy(head + 9, &length, 8);
  Channel& open = channel();
  std::lock_guard lock(open.mutex);
  if (open.fd < 0 || open.generation != generation) return false;
  // The head and the text go in one call when the socket takes them whole.
  iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(text.data()), text.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t sent = -1;
  do {
    sent = sendmsg(open.fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) {
    const std::size_t done = static_cast<std::size_t>(sent);
    const bool whole = done >= sizeof head
                           ? write_all(open.fd, text.data() + (done - sizeof head), text.size() - (done - sizeof head))
                           : write_all(open.fd, head + done, sizeof head - done) &&
                                 write_all(open.fd, text.data(), text.size());
    if (whole) return true;
  }
  // A frame cut short would garble every later one: the channel is done.
  close(open.fd);
  open.fd = -1;
  return false;
}

bool wait_for_page_to_read(unsigned generation, std::uint64_t number, std::uint64_t written, std::uint64_t ahead,
                           int limit_ms) {
  // The lock is held for short slices only, so that the main thread, which
  // closes the channel, never waits long for it.
  constexpr int kSliceMs = 20;
  Channel& open = channel();
  for (int waited = 0;; waited += kSliceMs) {
    std::lock_guard lock(open.mutex);
    if (open.fd < 0 || open.generation != generation) return false;
    read_acks(open);
    if (open.acked_number == number && open.acked_offset + ahead >= written) return true;
    if (waited >= limit_ms) return false;
    pollfd readable{open.fd, POLLIN, 0};
    poll(&readable, 1, kSliceMs);
  }
}

}  // namespace qb
