// The network link to a MySQL or PostgreSQL server: how long connecting may
// take, how a server that vanished mid-query is noticed, and how a session
// that the server ended while the host was idle is recognised. Shared by
// the two server dialects and the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qb {

// Connecting gives up after this long, whether the server never accepts or
// accepts and never answers.
inline constexpr int kConnectTimeoutSeconds = 10;

// TCP keepalive: after 30 s without traffic the system probes the server
// every 10 s, and gives the connection up after 3 unanswered probes, so a
// host that vanished is noticed within about a minute. A server that is
// still running answers the probes, so a long query is never cut.
inline constexpr int kKeepaliveIdleSeconds = 30;
inline constexpr int kKeepaliveIntervalSeconds = 10;
inline constexpr int kKeepaliveProbes = 3;
// Data that the server never acknowledges (the host vanished while a
// statement was being sent) gives the connection up after the same minute.
inline constexpr int kUnacknowledgedTimeoutMs = 60000;

// Turns TCP keepalive on for a connected socket with the timings above;
// false when the system refused one of the options.
bool set_server_keepalive(int socket_fd);

// True when the server has closed its end of an idle connection (it was
// restarted, or it ended the session): read without waiting and without
// consuming anything.
bool server_closed_socket(int socket_fd);

// The clear text of a connect that ran out of time.
std::string connect_timeout_text(const std::string& host, unsigned int port);

// What the host knows about a session before it runs the next action.
struct SessionState {
  // The server ended the session; it must be opened again before use.
  bool lost = false;
  // Whether a transaction was open, when the client still knows.
  std::optional<bool> in_transaction;
};

}  // namespace qb
