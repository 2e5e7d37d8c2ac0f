/*
 * Sets kernel timeouts on a server's socket and tests an idle one for a close by the peer; both
 * take a bare descriptor, which they neither keep nor close.
 */
#include "dialects/server_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace qb {

bool set_server_keepalive(int socket_fd) {
  if (socket_fd < 0) return false;
  const int on = 1;
  const int idle = kKeepaliveIdleSeconds;
  const int interval = kKeepaliveIntervalSeconds;
  const int probes = kKeepaliveProbes;
  // Matches the keepalive total: 30 s idle plus 3 probes 10 s apart is 60 s, or 60000 ms.
  const unsigned int unacknowledged = kUnacknowledgedTimeoutMs;
  // Stops at the first refusal, so false can leave earlier options set.
  return setsockopt(socket_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         setsockopt(socket_fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         setsockopt(socket_fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         setsockopt(socket_fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
         setsockopt(socket_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged) == 0;
}

bool server_closed_socket(int socket_fd) {
  if (socket_fd < 0) return true;
  pollfd watched{socket_fd, POLLIN | POLLRDHUP, 0};
  int ready = poll(&watched, 1, 0);
  // Zero means no event is pending; a failed poll (-1) also counts as still open.
  if (ready <= 0) return false;
  if ((watched.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) return true;
  // Readable without a hang-up flag: an end of stream reads as 0 bytes, an
  // error as -1; a message the server sent before closing is left in place.
  char byte = 0;
  ssize_t peeked = recv(socket_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // These errno values only mean nothing could be read now, so the socket counts as open.
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::string connect_timeout_text(const std::string& host, unsigned int port) {
  return "The server at " + host + ":" + std::to_string(port) + " did not answer within " +
         std::to_string(kConnectTimeoutSeconds) + " seconds.";
}

}  // namespace qb
