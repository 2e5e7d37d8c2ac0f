// Starts the Elasticsearch stand-in (tests/support/es_standin.mjs) for one
// test executable or benchmark and reads its record of requests. The
// stand-in listens on free loopback ports and ends when this object does, or
// when the process that started it goes away (its stdin closes).
// Header-only, so that the benchmarks can use it without the test library.
// The including target defines QB_ES_STANDIN_SCRIPT, the stand-in's full path.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/json.h"

extern char** environ;

namespace qb::test {

inline constexpr const char* kStandinUser = "reader";
inline constexpr const char* kStandinPassword = "reader-pass";
inline constexpr const char* kStandinApiKey = "standin-api-key";
inline constexpr const char* kStandinCluster = "standin-cluster";

// How long the stand-in may take to start (it makes its documents first),
// and a request of its record to be answered.
inline constexpr std::chrono::milliseconds kStartBound = std::chrono::minutes(2);

class EsStandin {
 public:
  // `docs` documents go into the index "bench" (none without).
  explicit EsStandin(long docs = 0) { start(docs); }
  ~EsStandin() { stop(); }
  EsStandin(const EsStandin&) = delete;
  EsStandin& operator=(const EsStandin&) = delete;

  bool started() const { return !url_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::string& url() const { return url_; }
  const std::string& tls_url() const { return tls_url_; }
  // "127.0.0.1" and the port of the plain server.
  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1))); }

  // Every request since the last reset: method, path, headers, body.
  Json requests() const { return Json::parse(fetch("/_standin/requests", false), nullptr, false); }
  // Empties the record and serves the real index list again.
  void reset() const { fetch("/_standin/reset", true); }
  // Serves a hostile index list: "many" (more indices than the host reads)
  // or "bloated" (entries padded with long texts and unasked members).
  void serve_hostile_index_list(const std::string& shape) const { fetch("/_standin/cat?shape=" + shape, true); }

 private:
  // The build passes the stand-in's path in, so an executable built in any
  // folder, inside the checkout or not, finds it.
  static std::filesystem::path script() { return QB_ES_STANDIN_SCRIPT; }

  void start(long docs) {
    std::filesystem::path mjs = script();
    if (!std::filesystem::exists(mjs)) {
      failure_ = "the Elasticsearch stand-in " + mjs.string() + " does not exist";
      return;
    }
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
      failure_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string docs_text = std::to_string(docs);
    std::string script_text = mjs.string();
    const char* argv[] = {"node", script_text.c_str(), "--docs", docs_text.c_str(), nullptr};
    int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    stdin_fd_ = in[1];
    if (spawned != 0) {
      close(out[0]);
      pid_ = -1;
      failure_ = "could not start node";
      return;
    }
    // The stand-in reports its addresses, then that it is ready; one that
    // stays silent for longer than any start takes is given up on.
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    std::string text;
    std::string url;
    std::string tls_url;
    bool ready = false;
    while (!ready) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{out[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[512];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
        std::string line = text.substr(0, end);
        text.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("ES_STANDIN_URL=")) url = line.substr(15);
        if (line.starts_with("ES_STANDIN_TLS_URL=")) tls_url = line.substr(19);
        if (line == "ES_STANDIN_READY") ready = true;
      }
    }
    close(out[0]);
    if (!ready || url.empty()) {
      failure_ = ready ? "the stand-in did not report its address"
                       : "the stand-in did not report that it is ready within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStartBound).count()) +
                             " s";
      return;
    }
    url_ = url;
    tls_url_ = tls_url;
  }

  // Asks the stand-in to end, and ends it when it does not.
  void stop() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  std::string fetch(const std::string& path, bool post) const {
    std::string body;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return body;
    std::string address = url_ + path;
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (post) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kStartBound.count()));
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return body;
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string url_;
  std::string tls_url_;
  std::string failure_;
};

}  // namespace qb::test
